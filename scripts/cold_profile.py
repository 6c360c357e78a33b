#!/usr/bin/env python3
"""Per-thread account of cold imports from a scheduler and system-call trace.

Reads `perf script` output of a run of `wavbench --cold-imports` recorded
with the events that scripts/cold-profile.sh names, and prints, per import
thread (each cold import runs on a thread of its own): where it slept, the
time from a transfer's end on an I/O thread to that thread's wake-up and
each step between, how busy the I/O threads were, how many transfers
were in flight over the import, and how long the I/O threads had none in
flight before the first read-ahead and after the last.
"""
import re
import sys
from collections import defaultdict

LINE = re.compile(r'^\s*(\S.*?)\s+(\d+)\s+\[(\d+)\]\s+([\d.]+):\s+([\w:]+):\s*(.*)$')
BLOCK = 0x100000


def parse(stream):
    for line in stream:
        m = LINE.match(line)
        if m:
            comm, tid, cpu, t, event, rest = m.groups()
            yield comm, int(tid), float(t), event, rest


def field(rest, name):
    m = re.search(name + r'[=:]\s*(\S+)', rest)
    return m.group(1).rstrip(',') if m else None


# The 32-bit build's system calls reach only the raw tracepoints; pread64 is
# call 180 there, its arguments (fd, buffer, count, offset low, offset high).
PREAD = 180
ENTER = re.compile(r'NR (\d+) \((\w+), (\w+), (\w+),')


def is_pread_enter(ev, rest):
    if ev != 'raw_syscalls:sys_enter':
        return False
    m = ENTER.match(rest)
    return bool(m) and int(m.group(1)) == PREAD and int(m.group(4), 16) == BLOCK


def pct(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * (len(values) - 1) + 0.5))] if values else float('nan')


def summary(name, values, unit=1e6, suffix='us'):
    if not values:
        return f'  {name:44s} none'
    return (f'  {name:44s} n={len(values):4d}  median {pct(values, .5) * unit:7.1f} {suffix}'
            f'  q90 {pct(values, .9) * unit:7.1f}  max {max(values) * unit:8.1f}')


def main():
    parsed = list(parse(sys.stdin))
    # The trace is of the whole system, so that a thread's switch in from
    # the idle task is seen; only the benchmark's threads are accounted.
    ours = {tid for comm, tid, t, ev, rest in parsed if comm == 'wavbench'}
    events = [(tid, t, ev, rest) for comm, tid, t, ev, rest in parsed]
    preads = defaultdict(int)  # 1 MiB preads per thread
    for tid, t, ev, rest in events:
        if is_pread_enter(ev, rest):
            preads[tid] += 1
    io = {tid for tid, n in preads.items() if n > 16 and tid in ours}
    # The worker: woken by I/O threads. Import threads: woken by the worker,
    # or running a direct 1 MiB read of their own.
    wakes = [(tid, t, int(field(rest, 'pid'))) for tid, t, ev, rest in events if ev == 'sched:sched_waking']
    workers = {target for waker, t, target in wakes if waker in io and target not in io and target in ours}
    importers = {target for waker, t, target in wakes
                 if waker in workers and target in ours and target not in io and target not in workers}
    importers |= {tid for tid, n in preads.items() if tid in ours and tid not in io and tid not in workers}

    # Per thread: intervals on the CPU, sleeps, and the pread spans.
    switch_in = defaultdict(list)  # tid -> times it was switched in
    off = {}  # tid -> (time, state) of the last switch out
    sleeps = defaultdict(list)  # tid -> (start, end, state, woken by)
    last_waker = {}
    waking_at = {}
    pread_start = {}
    pread_spans = []  # (tid, start, end)
    worker_wakes = []  # (time, io tid) the worker was woken by an I/O thread
    import_wakes = []  # (time, importer, waker)
    for tid, t, ev, rest in events:
        if ev == 'sched:sched_waking':
            target = int(field(rest, 'pid'))
            last_waker[target] = tid
            waking_at[target] = t
            if target in workers and tid in io:
                worker_wakes.append((t, tid, target))
            if target in importers:
                import_wakes.append((t, target, tid))
        elif ev == 'sched:sched_switch':
            prev = int(field(rest, 'prev_pid'))
            nxt = int(re.search(r'next_pid=(\d+)', rest).group(1))
            state = field(rest, 'prev_state')
            off[prev] = (t, state)
            if nxt in off:
                start, st = off.pop(nxt)
                sleeps[nxt].append((start, t, st, last_waker.get(nxt), waking_at.get(nxt)))
            switch_in[nxt].append(t)
        elif is_pread_enter(ev, rest):
            pread_start[tid] = t
        elif ev == 'raw_syscalls:sys_exit' and rest.startswith(f'NR {PREAD} ') and tid in pread_start:
            pread_spans.append((tid, pread_start.pop(tid), t))

    io_exits = defaultdict(list)
    for tid, s, e in pread_spans:
        if tid in io:
            io_exits[tid].append(e)
    print(f'I/O threads {sorted(io)}, worker threads {len(workers)}, import threads {len(importers)}')

    def last_before(times, t):
        best = None
        for x in times:
            if x <= t:
                best = x
            else:
                break
        return best

    for imp in sorted(importers):
        mine = [t for tid, t, ev, rest in events if tid == imp]
        if not mine:
            continue
        lo, hi = min(mine), max(mine)
        span = hi - lo
        if span <= 0:
            continue
        print(f'\nimport thread {imp}: {span * 1e3:.2f} ms')
        slept = [(s, e, st, w, wt) for s, e, st, w, wt in sleeps[imp] if s >= lo and e <= hi]
        by = defaultdict(lambda: [0.0, 0])
        for s, e, st, w, wt in slept:
            kind = ('preempted' if st and st.startswith('R') else
                    'in its own direct read' if st == 'D' else
                    'woken by worker' if w in workers else
                    'woken by I/O thread' if w in io else f'woken by {w}')
            by[kind][0] += e - s
            by[kind][1] += 1
        oncpu = span - sum(e - s for s, e, *_ in slept)
        print(f'  on the CPU {oncpu * 1e3:.2f} ms ({oncpu / span:.0%})')
        for kind, (total, n) in sorted(by.items(), key=lambda kv: -kv[1][0]):
            print(f'  off the CPU, {kind:28s} {total * 1e3:6.2f} ms ({total / span:4.0%}) in {n} sleeps')
        # The chain behind each wake by the worker: transfer end on an I/O
        # thread -> worker woken -> worker runs -> import thread woken ->
        # import thread runs.
        post, sched_w, work, sched_i, total = [], [], [], [], []
        for s, e, st, w, wt in slept:
            if w not in workers or wt is None or st != 'S':
                continue
            w_in = last_before(switch_in[w], wt)
            ww = [x for x in worker_wakes if x[2] == w and w_in is not None and x[0] <= w_in]
            if not ww:
                continue
            t_ww, io_tid, _ = ww[-1]
            t_end = last_before(io_exits[io_tid], t_ww)
            if t_end is None or t_end < lo:
                continue
            post.append(t_ww - t_end)
            sched_w.append(w_in - t_ww)
            work.append(wt - w_in)
            sched_i.append(e - wt)
            total.append(e - t_end)
        print(summary('transfer end -> import thread running', total))
        print(summary('  transfer end -> worker woken (post)', post))
        print(summary('  worker woken -> worker running', sched_w))
        print(summary('  worker running -> import thread woken', work))
        print(summary('  import thread woken -> running', sched_i))
        waits = [e - s for s, e, st, w, wt in slept if w in workers and st == 'S']
        print(summary('each wait for the worker', waits))
        # Transfers in flight over the import, time-weighted, and the I/O
        # threads' share of it inside a transfer.
        edges = []
        busy = defaultdict(float)
        for tid, s, e in pread_spans:
            s2, e2 = max(s, lo), min(e, hi)
            if e2 <= s2 or tid not in io:
                continue
            edges += [(s2, 1), (e2, -1)]
            busy[tid] += e2 - s2
        edges.sort()
        level, at, hist = 0, lo, defaultdict(float)
        for t, d in edges:
            hist[level] += t - at
            level, at = level + d, t
        hist[level] += hi - at
        mean = sum(k * v for k, v in hist.items()) / span
        print('  transfers in flight, share of the import: ' +
              '  '.join(f'{k}: {v / span:4.0%}' for k, v in sorted(hist.items())) + f'   mean {mean:.2f}')
        n = sum(1 for tid, s, e in pread_spans if tid in io and lo <= e <= hi)
        durs = [e - s for tid, s, e in pread_spans if tid in io and lo <= e <= hi]
        print('  I/O threads inside a transfer: ' + '  '.join(f'{busy[t] / span:4.0%}' for t in sorted(io)) +
              f'   ({n} transfers, median {pct(durs, .5) * 1e3:.2f} ms each)')
        # The ends of the pipeline: the import's own direct reads (the
        # header's block first), the first and last transfer of the I/O
        # threads, and the time with none in flight before, between and
        # after them.
        own = [(ps, pe) for tid, ps, pe in pread_spans if tid == imp and lo <= ps <= hi]
        ios = sorted((ps, pe) for tid, ps, pe in pread_spans if tid in io and lo <= pe and ps <= hi)
        if own:
            print('  its own block reads: ' + ', '.join(f'{(ps - lo) * 1e3:.2f} ms for {(pe - ps) * 1e3:.2f} ms'
                                                      for ps, pe in own))
        if ios:
            first, last = max(ios[0][0], lo), min(max(pe for ps, pe in ios), hi)
            idle = hist[0]
            print(f'  first transfer of the I/O threads at {(first - lo) * 1e3:.2f} ms, the last ends '
                  f'{(hi - last) * 1e3:.2f} ms before the import does; none of theirs in flight: '
                  f'{(first - lo) * 1e3:.2f} ms before, {(idle - (first - lo) - (hi - last)) * 1e3:.2f} ms '
                  f'between, {(hi - last) * 1e3:.2f} ms after')
        # While the import thread waited for the worker: transfers in flight.
        during = defaultdict(float)
        for s, e, st, w, wt in slept:
            if w not in workers or st != 'S':
                continue
            for tid, ps, pe in pread_spans:
                if tid in io:
                    during['x'] += max(0.0, min(pe, e) - max(ps, s))
        wt_total = sum(e - s for s, e, st, w, wt in slept if w in workers and st == 'S')
        if wt_total > 0:
            print(f'  mean transfers in flight while it waited for the worker: {during["x"] / wt_total:.2f}')


main()
