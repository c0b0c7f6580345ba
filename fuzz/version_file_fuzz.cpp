// The version file and the version comparison. Every version text the file yields is compared with
// itself and with the others: a version is never older than itself, and of two versions at most one is
// older than the other.

#include <string>
#include <vector>

#include "fuzz/check.h"
#include "host/version_file.h"

namespace {

void CheckOrder(const std::vector<std::vector<float>>& versions) {
    for (const auto& a : versions) {
        FUZZ_CHECK(!host::IsTooOld(a, a));
        for (const auto& b : versions) FUZZ_CHECK(!(host::IsTooOld(a, b) && host::IsTooOld(b, a)));
    }
}

void Add(std::string_view text, std::vector<std::vector<float>>& versions) {
    std::string error;
    auto v = host::ParseVersion(text, error);
    FUZZ_CHECK(v.has_value() == error.empty());
    if (v) versions.push_back(*v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::Text(data, size);
    std::vector<std::vector<float>> versions;
    // The input as two bare version texts, split at its first line break.
    size_t cut = text.find('\n');
    Add(text.substr(0, cut), versions);
    if (cut != std::string_view::npos) Add(text.substr(cut + 1), versions);

    for (int32_t vest : {0, 3}) {
        std::string error;
        auto info = host::ReadVersionFile(text, vest, error);
        FUZZ_CHECK(info.has_value() == error.empty());
        if (!info) continue;
        for (const std::string* s : {&info->MinimumVersion, &info->ANDROIDMinimumVersion, &info->IOSMinimumVersion,
                                     &info->LuaMinimumVersion, &info->LatestVersion, &info->AuditVersion})
            Add(*s, versions);
    }
    CheckOrder(versions);
    return 0;
}
