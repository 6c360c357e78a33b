// The kinds of code that travel through the module, each a type of its own so
// that one never passes for another: the module's own results (what the host
// is told), host suite statuses, codec-manager results, Windows error numbers
// and the media library's statuses. None of them converts to a number by
// itself; the selector handlers alone turn them into what the host receives.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

#include "wave_import/results.h"

namespace wave_module {

// One of the host interface's result codes.
class ModuleResult {
public:
    // From the named constants only: a bare number is no result.
    constexpr ModuleResult(wave_import::Result code) : code_(code) {}  // NOLINT(google-explicit-constructor)
    constexpr wave_import::Result code() const { return code_; }
    constexpr bool ok() const { return code_ == wave_import::resOk; }
    friend constexpr bool operator==(ModuleResult, ModuleResult) = default;

private:
    wave_import::Result code_;
};

// The status a host suite call returned; negative is a failure.
struct SuiteStatus {
    int32_t value;
    constexpr bool failed() const { return value < 0; }
    friend constexpr bool operator==(SuiteStatus, SuiteStatus) = default;
};

// A codec manager's result, in its own numbering; 0 is success.
struct CodecResult {
    uint32_t value;
    constexpr bool failed() const { return value != 0; }
    friend constexpr bool operator==(CodecResult, CodecResult) = default;
};

// A Windows error number, as GetLastError gives it and the host's media
// library reports its reads and seeks; 0 (ERROR_SUCCESS) is none.
struct WindowsError {
    uint32_t value;
    constexpr bool failed() const { return value != 0; }
    friend constexpr bool operator==(WindowsError, WindowsError) = default;
};

// The status of one of the media library's time code and metadata calls;
// negative is a failure.
struct MediaStatus {
    int32_t value;
    constexpr bool failed() const { return value < 0; }
    friend constexpr bool operator==(MediaStatus, MediaStatus) = default;
};

// How an operation ended: a module result (resOk when it succeeded) or a code
// of one of the Foreign kinds it can meet, kept as that kind for the handler
// to translate.
template <typename... Foreign>
class Outcome {
    using Code = std::variant<ModuleResult, Foreign...>;

    template <typename Kind>
    static constexpr bool kHolds = (std::is_same_v<Kind, ModuleResult> || ... ||
                                    std::is_same_v<Kind, Foreign>);

public:
    constexpr Outcome(wave_import::Result code) : code_(ModuleResult(code)) {}  // NOLINT
    constexpr Outcome(ModuleResult result) : code_(result) {}                   // NOLINT
    template <typename Kind>
    requires(... || std::is_same_v<Kind, Foreign>) constexpr Outcome(Kind code) : code_(code) {}  // NOLINT
    // An outcome of fewer kinds passes on as one of more.
    template <typename... Fewer>
    requires(sizeof...(Fewer) < sizeof...(Foreign) &&
             (... && kHolds<Fewer>)) constexpr Outcome(const Outcome<Fewer...>& fewer)  // NOLINT
        : code_(fewer.Visit([](auto code) { return Code(code); })) {}

    constexpr bool ok() const {
        const ModuleResult* result = std::get_if<ModuleResult>(&code_);
        return result != nullptr && result->ok();
    }
    // The code when it is of that kind, else null.
    template <typename Kind>
    constexpr const Kind* As() const {
        return std::get_if<Kind>(&code_);
    }
    template <typename Visitor>
    constexpr decltype(auto) Visit(Visitor&& visitor) const {
        return std::visit(std::forward<Visitor>(visitor), code_);
    }
    friend constexpr bool operator==(const Outcome&, const Outcome&) = default;

private:
    Code code_;
};

// No kind becomes another, or a number, without being named.
static_assert(!std::is_convertible_v<int32_t, ModuleResult> && !std::is_convertible_v<ModuleResult, int32_t>);
static_assert(!std::is_convertible_v<SuiteStatus, ModuleResult> &&
              !std::is_convertible_v<int32_t, SuiteStatus>);
static_assert(!std::is_convertible_v<WindowsError, Outcome<SuiteStatus>>);
static_assert(!std::is_convertible_v<Outcome<SuiteStatus>, ModuleResult>);
static_assert(!std::is_convertible_v<Outcome<SuiteStatus, CodecResult>, Outcome<SuiteStatus>>);

}  // namespace wave_module
