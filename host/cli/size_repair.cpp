/*
 * Asks the media library for a repair plan and puts its numbers into sentences; nothing here
 * changes the file. PlanSizeRepair gets the plan, SizeProblemText and TrailingText word its parts,
 * and EditRefusalHint runs all three after a failed edit. Text functions return an empty string
 * for "nothing to say", and callers build on that.
 */
#include "size_repair.h"

#include <cstdio>

#include "corvex/time_code.h"
#include "file_kind.h"
#include "host_app/host.h"

namespace wavhost {
namespace {

// The largest value a 32-bit size field holds, kept in 64 bits to compare with the plan's sizes.
constexpr uint64_t kStreamPlaceholder = 0xFFFFFFFFu;

std::string SizeWords(const char* what, uint64_t stated, uint64_t held) {
    const std::string value = std::to_string(stated);
    // Tested before the comparison below, since 4294967295 would otherwise read as a file cut
    // short and 0 as one that has grown.
    if (stated == kStreamPlaceholder || stated == 0)
        return std::string("the ") + what + " size is " + value +
               ", what a writer to a pipe or an interrupted recording leaves; it should be " +
               std::to_string(held);
    return std::string("the ") + what + " size states " + value + " bytes where the file holds " +
           std::to_string(held) +
           (stated > held ? " (more than it holds: cut short, or a placeholder of a stream)"
                          : " (fewer than it holds: grown since the header was written)");
}

}  // namespace

std::optional<corvex::RepairPlan> PlanSizeRepair(const std::string& path,
                                                 const corvex::RepairOptions& options, std::string* error) {
    const std::u16string wide = host_app::ToUtf16(path);
    // Sharing both read and write lets the open succeed while another handle has the file open for
    // writing.
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const std::string reason = LastSystemError();
        *error = "cannot open " + path + (reason.empty() ? "" : ": " + reason);
        return std::nullopt;
    }
    corvex::RepairPlan plan;
    const int32_t status = corvex::PlanRiffRepair(file, options, &plan);
    CloseHandle(file);
    // A failed status that comes with a refusal still returns the plan, so callers must look at
    // plan.refusal before relying on its numbers. Only a failure without one is reported as
    // unreadable.
    if (status != kVfwOk && plan.refusal == corvex::RepairRefusal::kNone) {
        *error = "cannot read " + path;
        return std::nullopt;
    }
    return plan;
}

std::string SizeProblemText(const corvex::RepairPlan& plan) {
    std::string text;
    // Puts "; " before each part but the first, so several problems read as one sentence.
    const auto add = [&text](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (plan.dataSizeBefore != plan.dataSizeAfter)
        add(SizeWords("data", plan.dataSizeBefore, plan.dataSizeAfter));
    if (plan.riffSizeBefore != plan.riffSizeAfter)
        add(SizeWords("RIFF", plan.riffSizeBefore, plan.riffSizeAfter));
    if (plan.partialBytes != 0)
        add("the audio ends in " + std::to_string(plan.partialBytes) +
            " bytes of a frame or block cut short");
    if (plan.factBefore != plan.factAfter)
        add("the fact chunk counts " + std::to_string(plan.factBefore) + " frames where the data holds " +
            std::to_string(plan.factAfter));
    // A missing pad byte is mentioned only when nothing else is wrong; with a wrong RIFF size as
    // well, only the size is named.
    if (plan.addPad && plan.partialBytes == 0 && text.empty())
        add("the last chunk is odd and lacks its pad byte");
    return text;
}

std::string TrailingText(const corvex::RepairPlan& plan) {
    if (plan.trailingBytes == 0) return {};
    const char* what = "bytes that are no chunk";
    // kOther and kNone keep the general wording set above.
    switch (plan.trailing) {
        case corvex::TrailingKind::kZeros: what = "zeros, as sector padding leaves"; break;
        case corvex::TrailingKind::kId3v1: what = "an ID3v1 tag"; break;
        case corvex::TrailingKind::kOther:
        case corvex::TrailingKind::kNone: break;
    }
    return std::to_string(plan.trailingBytes) + " bytes after the RIFF chunk, at byte " +
           std::to_string(plan.trailingAt) + " (" + what +
           "), belong to another program and stay; a metadata item that needs the end of the file cannot go "
           "there while they stand after the RIFF chunk, which can only grow over them";
}

std::string EditRefusalHint(const std::string& path, int32_t result) {
    if (result == kVfwOk) return {};
    std::string error;
    const auto plan = PlanSizeRepair(path, corvex::RepairOptions{}, &error);
    // With no plan, or a refused one, there is no hint to give; the reason in error is dropped.
    if (!plan || plan->refusal != corvex::RepairRefusal::kNone) return {};
    const std::string problem = SizeProblemText(*plan);
    // Wrong sizes come first, because they have a command that mends them. Trailing bytes are
    // named only when the sizes agree and the edit failed with kVfwNotAtEnd; for other results
    // they are not the reason.
    if (!problem.empty()) return problem + "; 'wavhost repair " + path + "' mends the sizes";
    return result == kVfwNotAtEnd ? TrailingText(*plan) : std::string();
}

}  // namespace wavhost
