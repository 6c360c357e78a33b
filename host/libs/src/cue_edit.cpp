// The cue sheet read from a file, and changed in place by the item rule.
//
// The cue chunk and the adtl list are two chunks, and one rename makes only
// one of them visible. Readers see a point only through the cue chunk, and
// its associated data only through its point, so the writes are ordered to
// keep every moment either the old sheet or the new one: both new bodies
// are written as filler; the list holding the associated data of the old
// points and the new ones together is renamed in first, then the cue chunk;
// then, when points went, a list without theirs replaces it. A list that
// names a point the cue chunk does not yet have, or no longer has, shows
// nothing of it, and the next edit drops such data. The list always stands
// after the cue chunk, where readers that attach labels to the points they
// have met look for it.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "corvex/cue_points.h"
#include "corvex/time_code.h"
#include "cue_chunks.h"
#include "descriptive_chunks.h"
#include "little_endian.h"
#include "riff_items.h"

namespace corvex {
namespace {

using host_libs::StoreU32;

// Cue sheets are a few kilobytes; a chunk past this is refused rather than
// held in memory.
constexpr uint64_t kLargestCueChunk = 16u << 20;

// The sheet as the file stores it, with where its chunks stand.
struct StoredSheet {
    CueSheet sheet;
    std::vector<uint8_t> cueBody;
    bool hasCue = false;
    std::vector<ChildChunk> lists;  // the adtl lists, in file order
    std::vector<std::vector<uint8_t>> listBodies;
};

int32_t ReadStoredSheet(HANDLE file, const RiffLayout& layout, StoredSheet* stored) {
    if (const ChildChunk* cue = layout.Last(kCueChunk)) {
        if (cue->size > kLargestCueChunk) return kVfwTooLarge;
        if (const int32_t status = ReadBody(file, *cue, &stored->cueBody); status != kVfwOk) return status;
        stored->hasCue = true;
    }
    for (const ChildChunk& child : layout.children) {
        if (child.id != kListChunk || child.size < 4) continue;
        uint8_t type[4];
        if (const int32_t status = ReadBytes(file, child.bodyAt(), type, sizeof type); status != kVfwOk)
            return status;
        if (host_libs::LoadU32(type) != kAssociatedDataList) continue;
        if (child.size > kLargestCueChunk) return kVfwTooLarge;
        Body body;
        if (const int32_t status = ReadBody(file, child, &body); status != kVfwOk) return status;
        stored->lists.push_back(child);
        stored->listBodies.push_back(std::move(body));
    }
    stored->sheet = ParseCueSheet(stored->hasCue ? stored->cueBody.data() : nullptr, stored->cueBody.size(),
                                  stored->listBodies);
    return kVfwOk;
}

std::vector<uint8_t> LabelRest(const std::string& text) {
    std::vector<uint8_t> rest(text.begin(), text.end());
    rest.push_back(0);
    return rest;
}

std::vector<uint8_t> RegionRest(uint32_t length) {
    // The length, the purpose, then country, language, dialect and code
    // page all 0: unstated.
    std::vector<uint8_t> rest(kLabelledTextFixedBytes - 4, 0);
    StoreU32(rest.data(), length);
    StoreU32(rest.data() + 4, kRegionPurpose);
    return rest;
}

// Labels first, as recorders write them: some readers stop reading a list
// at the first sub-chunk that is no label.
void LabelsFirst(std::vector<AssociatedChunk>& chunks) {
    std::stable_partition(chunks.begin(), chunks.end(),
                          [](const AssociatedChunk& c) { return c.id == kLabelChunk; });
}

// The associated data for the points in keep: what before had, with the
// labels and regions that after changed, for the points before had; new
// data for the points it did not.
std::vector<AssociatedChunk> AssociatedFor(const CueSheet& before, const CueSheet& after,
                                           const std::unordered_set<uint32_t>& keep) {
    std::unordered_map<uint32_t, const CueMarker*> old, now;
    for (const CueMarker& m : before.markers) old.emplace(m.id, &m);
    for (const CueMarker& m : after.markers) now.emplace(m.id, &m);
    std::unordered_set<uint32_t> labelled, regioned;
    std::vector<AssociatedChunk> out;
    for (const AssociatedChunk& chunk : before.associated) {
        if (!chunk.cueId) {
            out.push_back(chunk);
            continue;
        }
        const uint32_t id = *chunk.cueId;
        // Data of no point before is an orphan, which a new point of its
        // identifier must not inherit.
        const auto was = old.find(id);
        if (keep.count(id) == 0 || was == old.end()) continue;
        const auto is = now.find(id);
        if (is == now.end()) {
            out.push_back(chunk);
            continue;
        }
        const CueMarker& from = *was->second;
        const CueMarker& to = *is->second;
        if (LabelOf(chunk)) {
            if (to.label == from.label) {
                out.push_back(chunk);
            } else if (!to.label.empty() && labelled.insert(id).second) {
                out.push_back(MakeAssociatedChunk(kLabelChunk, id, LabelRest(to.label)));
            }
        } else if (RegionLengthOf(chunk)) {
            if (to.regionLength == from.regionLength) {
                out.push_back(chunk);
            } else if (to.regionLength && regioned.insert(id).second) {
                AssociatedChunk changed = chunk;
                StoreU32(changed.bytes.data() + kChunkHeaderBytes + 4, *to.regionLength);
                out.push_back(std::move(changed));
            }
        } else {
            out.push_back(chunk);
        }
    }
    for (const CueMarker& m : after.markers) {
        if (keep.count(m.id) == 0) continue;
        const auto was = old.find(m.id);
        std::string oldLabel;
        std::optional<uint32_t> oldRegion;
        if (was != old.end()) {
            oldLabel = was->second->label;
            oldRegion = was->second->regionLength;
        }
        if (m.label != oldLabel && !m.label.empty() && labelled.insert(m.id).second)
            out.push_back(MakeAssociatedChunk(kLabelChunk, m.id, LabelRest(m.label)));
        if (m.regionLength != oldRegion && m.regionLength && regioned.insert(m.id).second)
            out.push_back(MakeAssociatedChunk(kLabelledTextChunk, m.id, RegionRest(*m.regionLength)));
    }
    LabelsFirst(out);
    return out;
}

// Retires the lists at *lists in file order once the list at placedAt
// (none: no list stays) is in; a failure at the first takes that one out
// again, so the old list stays. *lists holds the new one afterwards.
int32_t RetireListsFor(RiffEditor& editor, std::vector<ChildChunk>* lists, std::optional<uint64_t> placedAt) {
    for (std::size_t i = 0; i < lists->size(); ++i) {
        const int32_t status = editor.Retire((*lists)[i].headerAt);
        if (status == kVfwOk) continue;
        if (i == 0 && placedAt) editor.Retire(*placedAt);
        return status;
    }
    lists->clear();
    for (const ChildChunk& child : editor.layout().children) {
        if (placedAt && child.headerAt == *placedAt) lists->push_back(child);
    }
    return kVfwOk;
}

// Makes chunks the file's one adtl list (none when empty), in place of
// those at *lists, past notBefore.
int32_t ReplaceLists(RiffEditor& editor, std::vector<ChildChunk>* lists,
                     const std::vector<AssociatedChunk>& chunks, uint64_t notBefore) {
    std::optional<uint64_t> placedAt;
    if (!chunks.empty()) {
        const std::vector<uint8_t> body = BuildAssociatedList(chunks);
        if (body.size() > UINT32_MAX) return kVfwTooLarge;
        uint64_t at = 0;
        if (const int32_t status =
                editor.Place(kListChunk, body.data(), uint32_t(body.size()), &at, notBefore);
            status != kVfwOk)
            return status;
        placedAt = at;
    }
    return RetireListsFor(editor, lists, placedAt);
}

// True when the file's lists already hold exactly chunks.
bool ListsHold(const StoredSheet& stored, const std::vector<AssociatedChunk>& chunks) {
    if (stored.lists.empty()) return chunks.empty();
    return stored.lists.size() == 1 && stored.listBodies.front() == BuildAssociatedList(chunks);
}

// Retires every cue chunk but the one at kept (none: all go) in file order:
// readers take the last copy, so none of the earlier ones comes back. A
// failure while an old copy still follows the kept one takes that out again.
int32_t RetireCuesBut(RiffEditor& editor, std::optional<uint64_t> kept) {
    std::vector<uint64_t> copies;
    for (const ChildChunk& child : editor.layout().children) {
        if (child.id == kCueChunk && (!kept || child.headerAt != *kept)) copies.push_back(child.headerAt);
    }
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const int32_t status = editor.Retire(copies[i]);
        if (status == kVfwOk) continue;
        if (kept && copies.back() > *kept) editor.Retire(*kept);
        return status;
    }
    return kVfwOk;
}

int32_t Stage(RiffEditor& editor, const std::vector<uint8_t>& body, std::optional<uint64_t>* at,
              uint64_t notBefore = 0) {
    if (body.size() > UINT32_MAX) return kVfwTooLarge;
    uint64_t placed = 0;
    if (const int32_t status = editor.Stage(body.data(), uint32_t(body.size()), &placed, notBefore);
        status != kVfwOk)
        return status;
    *at = placed;
    return kVfwOk;
}

// Writes the sheet after in place of the stored one, editor begun: together
// is the associated data of the old points and the new ones, seen while the
// old cue chunk still stands; last that of the new points alone.
int32_t ApplySheet(RiffEditor& editor, const StoredSheet& stored, const CueSheet& after,
                   const std::vector<AssociatedChunk>& together, const std::vector<AssociatedChunk>& last,
                   bool* visible) {
    const CueSheet& before = stored.sheet;
    const std::vector<uint8_t> cue = BuildCueBody(after.markers);
    const bool cueChanges = cue != BuildCueBody(before.markers);

    // Both new bodies are written as filler first. Readers attach a
    // label only to a point they already met, so a new list goes after
    // the cue chunk readers will take.
    std::optional<uint64_t> cueAt, listAt;
    uint64_t listBound = 0;
    if (const ChildChunk* current = editor.layout().Last(kCueChunk);
        current != nullptr && !after.markers.empty())
        listBound = current->headerAt;
    const auto unstage = [&](int32_t status) {
        if (cueAt) editor.Retire(*cueAt);
        if (listAt) editor.Retire(*listAt);
        return status;
    };
    if (cueChanges && !after.markers.empty()) {
        if (const int32_t status = Stage(editor, cue, &cueAt); status != kVfwOk) return unstage(status);
        listBound = *cueAt;
    }
    // A list that stands before the cue chunk moves after it.
    const bool listChanges =
        !ListsHold(stored, together) ||
        std::any_of(stored.lists.begin(), stored.lists.end(),
                    [&](const ChildChunk& list) { return !together.empty() && list.headerAt < listBound; });
    if (listChanges && !together.empty()) {
        if (const int32_t status = Stage(editor, BuildAssociatedList(together), &listAt, listBound);
            status != kVfwOk)
            return unstage(status);
    }
    std::vector<ChildChunk> lists = stored.lists;
    if (listChanges) {
        if (listAt) {
            if (const int32_t status = editor.Commit(*listAt, kListChunk); status != kVfwOk)
                return unstage(status);
        }
        const std::optional<uint64_t> placed = listAt;
        listAt.reset();
        if (const int32_t status = RetireListsFor(editor, &lists, placed); status != kVfwOk)
            return unstage(status);
        // Without a change of points, the labels are the change.
        *visible = !cueChanges;
    }
    if (cueChanges) {
        if (cueAt) {
            if (const int32_t status = editor.Commit(*cueAt, kCueChunk); status != kVfwOk)
                return unstage(status);
        }
        const std::optional<uint64_t> kept = cueAt;
        cueAt.reset();
        const int32_t status = RetireCuesBut(editor, kept);
        // Readers take the last cue chunk: the new one, or none.
        const ChildChunk* taken = editor.layout().Last(kCueChunk);
        *visible = kept ? taken != nullptr && taken->headerAt == *kept : taken == nullptr;
        if (status != kVfwOk) return status;
    }
    if (BuildAssociatedList(last) != BuildAssociatedList(together)) {
        if (const int32_t status = ReplaceLists(editor, &lists, last, listBound); status != kVfwOk)
            return status;
    }
    *visible = true;
    return kVfwOk;
}

}  // namespace

int32_t ReadCueSheet(HANDLE file, CueSheet* sheet) {
    try {
        PositionKeeper keeper(file);
        if (!keeper.held()) return kVfwIoError;
        RiffLayout layout;
        if (const int32_t status = ReadRiffLayout(file, &layout); status != kVfwOk) return status;
        StoredSheet stored;
        if (const int32_t status = ReadStoredSheet(file, layout, &stored); status != kVfwOk) return status;
        *sheet = std::move(stored.sheet);
        return kVfwOk;
    } catch (const std::bad_alloc&) {
        return kVfwOutOfMemory;
    }
}

int32_t EditCueSheet(HANDLE file, const std::function<int32_t(CueSheet&)>& change, bool* visible) {
    *visible = false;
    try {
        RiffEditor editor(file);
        if (const int32_t status = editor.Begin(); status != kVfwOk) return status;
        StoredSheet stored;
        if (const int32_t status = ReadStoredSheet(file, editor.layout(), &stored); status != kVfwOk)
            return status;
        const CueSheet& before = stored.sheet;
        CueSheet after = before;
        if (const int32_t status = change(after); status != kVfwOk) return status;
        for (const CueMarker& m : after.markers) {
            if (m.label.find('\0') != std::string::npos) return kVfwBadArgument;
        }
        std::unordered_set<uint32_t> both, remaining;
        for (const CueMarker& m : before.markers) both.insert(m.id);
        for (const CueMarker& m : after.markers) {
            both.insert(m.id);
            remaining.insert(m.id);
        }
        return ApplySheet(editor, stored, after, AssociatedFor(before, after, both),
                          AssociatedFor(before, after, remaining), visible);
    } catch (const std::bad_alloc&) {
        return kVfwOutOfMemory;
    }
}

int32_t WriteCueSheet(HANDLE file, const CueSheet& sheet, bool* visible) {
    *visible = false;
    try {
        RiffEditor editor(file);
        if (const int32_t status = editor.Begin(); status != kVfwOk) return status;
        StoredSheet stored;
        if (const int32_t status = ReadStoredSheet(file, editor.layout(), &stored); status != kVfwOk)
            return status;
        std::unordered_set<uint32_t> gone;
        for (const CueMarker& m : stored.sheet.markers) gone.insert(m.id);
        for (const CueMarker& m : sheet.markers) gone.erase(m.id);
        // The old points that go keep their data until their cue chunk does.
        std::vector<AssociatedChunk> together;
        for (const AssociatedChunk& chunk : stored.sheet.associated) {
            if (chunk.cueId && gone.count(*chunk.cueId) != 0) together.push_back(chunk);
        }
        together.insert(together.end(), sheet.associated.begin(), sheet.associated.end());
        std::vector<AssociatedChunk> last = sheet.associated;
        LabelsFirst(together);
        LabelsFirst(last);
        return ApplySheet(editor, stored, sheet, together, last, visible);
    } catch (const std::bad_alloc&) {
        return kVfwOutOfMemory;
    }
}

}  // namespace corvex
