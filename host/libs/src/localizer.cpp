#include "plinth/localizer.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "unicode.h"

namespace Plinth::config {

struct Localizer::Impl {
    mutable std::mutex lock;
    std::map<std::string, UTF16String, std::less<>> translations;
};

Localizer::Localizer() : impl_(new Impl) {}

Localizer::~Localizer() { delete impl_; }

Localizer* Localizer::Get() {
    // Never destroyed: modules may still ask for text from their own exit
    // actions, which can run after this library's static destructors.
    static Localizer* const instance = new Localizer;
    return instance;
}

UTF16String Localizer::GetLocalizedString(const char* key) const {
    UTF16String text;
    if (key == nullptr) return text;
    const std::size_t length = std::strlen(key);
    const char* equals = static_cast<const char*>(std::memchr(key, '=', length));
    const std::string_view path(key, equals != nullptr ? std::size_t(equals - key) : length);
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        const auto found = impl_->translations.find(path);
        if (found != impl_->translations.end()) return found->second;
    }
    // A key without a default names only itself.
    if (equals == nullptr) {
        host_libs::AppendUtf16(text, key, length);
    } else {
        host_libs::AppendUtf16(text, equals + 1, length - path.size() - 1);
    }
    return text;
}

void Localizer::SetTranslation(const std::string& path, const UTF16String& text) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->translations.insert_or_assign(path, text);
}

void Localizer::ClearTranslations() {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->translations.clear();
}

}  // namespace Plinth::config
