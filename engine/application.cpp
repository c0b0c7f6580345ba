/*
 * Settles the application's options at construction and looks up built-in text on request. An
 * empty data folder is filled in first, because the device identifier is then read from it or
 * created in it. Text resources are searched for on disk at each call, with nothing cached, and a
 * missing one is an empty result, not an error.
 */
#include "engine/application.h"

#include <stdexcept>

#include <openssl/rand.h>

#include "engine/file_io.h"
#include "engine/log.h"

namespace engine {

const char* RuntimePlatformName(RuntimePlatform p) {
    switch (p) {
        case RuntimePlatform::Android: return "Android";
        case RuntimePlatform::IPhonePlayer: return "IPhonePlayer";
        case RuntimePlatform::LinuxPlayer: return "LinuxPlayer";
        case RuntimePlatform::WindowsEditor: return "WindowsEditor";
        case RuntimePlatform::OSXEditor: return "OSXEditor";
        case RuntimePlatform::LinuxEditor: return "LinuxEditor";
    }
    // Reached only by a value outside the enumeration, such as a cast integer.
    return "?";
}

namespace {

// A stable per-install identifier, kept in the data folder.
std::string LoadOrMakeDeviceId(const std::filesystem::path& folder) {
    std::filesystem::path file = folder / "device-id";
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        std::string id = ReadFile(file).value_or("");
        // 16 bytes written as two hex digits each make 32 characters. A file of another length, or
        // one that cannot be read, is replaced by a new identifier.
        if (id.size() == 32) return id;
    }
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the device identifier");
    static const char* hex = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        // High half first: the byte 0xA7 becomes "a7".
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    // Unsaved, the identifier still serves this run; the next run makes another.
    if (!WriteFileAtomically(file, id)) LogError("cannot save the device identifier in {}", file.string());
    return id;
}

}  // namespace

Application::Application(ApplicationOptions options) : options_(std::move(options)) {
    if (options_.persistentDataFolder.empty()) options_.persistentDataFolder = options_.appFolder / "data";
    if (options_.deviceUniqueIdentifier.empty())
        options_.deviceUniqueIdentifier = LoadOrMakeDeviceId(options_.persistentDataFolder);
}

bool Application::isEditor() const {
    return options_.platform == RuntimePlatform::WindowsEditor || options_.platform == RuntimePlatform::OSXEditor ||
           options_.platform == RuntimePlatform::LinuxEditor;
}

// Two dots in a row are refused anywhere in the name, so "a..b" finds nothing either.
std::optional<std::string> Application::LoadTextResource(const std::string& name) const {
    // Names are resource names, not paths.
    if (name.empty() || name.find("..") != std::string::npos || name.front() == '/') return std::nullopt;
    // The first match wins, so "help" takes help.txt over help.json. The empty ending comes last
    // and lets a name carry its own, as in "help.json".
    for (const char* ext : {".txt", ".json", ""}) {
        std::filesystem::path p = options_.appFolder / "resources" / (name + ext);
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return ReadFile(p);
    }
    return std::nullopt;
}

}  // namespace engine
