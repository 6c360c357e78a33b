// String conversion and parameter substitution of the host foundation library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plinth/utf16_string.h"

namespace Tarn {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string MakeStdString(const Plinth::UTF16String& text);

class ParamVectorImpl {
public:
    void push_back(const std::string& value) { values_.push_back(value); }
    std::size_t size() const { return values_.size(); }
    const std::string& operator[](std::size_t i) const { return values_[i]; }

private:
    std::vector<std::string> values_;
};

// Replaces %1 to %9 in format with the matching parameter (a missing one with
// nothing) and "%%" with "%". format and output may be the same string.
// Returns the number of replacements.
int32_t ParseStdString(const std::string& format, const ParamVectorImpl& params, std::string& output);

}  // namespace Tarn
