// Test hooks of the codec manager stand-in: make the nth call of an entry
// fail with a chosen result, count calls, and count the streams open. Not a
// codec-manager interface; reliability tests use it to reach failure paths
// that working codecs never take. Everything is off until a test turns it on.
#pragma once

#include <cstdint>

#include "acm/acm.h"

namespace acm_fault {

enum class Call : uint32_t {
    FormatSuggest,
    StreamOpen,
    StreamSize,
    PrepareHeader,
    Convert,
    UnprepareHeader,
    StreamClose,
};
inline constexpr uint32_t kCallKinds = static_cast<uint32_t>(Call::StreamClose) + 1;

// The nth call of that kind from now (1 = the next one) fails once with
// result, before it looks at its arguments or changes anything: a failed
// close leaves its stream open, as a refused close would. Starts counting.
// Arming a kind again replaces its earlier arm; nth 0 disarms it.
void FailNthCall(Call call, uint32_t nth, MMRESULT result);

// Counts calls of every kind from now on without failing any.
void StartCounting();

// Calls of that kind since counting started (an injected failure counts).
uint32_t CallCount(Call call);

// Streams opened and not yet closed, whether or not the hooks are on.
uint32_t OpenStreams();

// While on, the A-law and mu-law drivers take the shape of a driver that
// works sample by sample rather than in blocks of nBlockAlign: a
// destination-size query answers one source byte per 16-bit sample, which
// need not be whole frames, and a conversion decodes every byte it is given,
// the part of a frame at its end too. Off by default.
void AnswerPartBlocks(bool on);

// Disarms every failure, zeroes the counters and turns counting off; turns
// AnswerPartBlocks off.
void Reset();

}  // namespace acm_fault
