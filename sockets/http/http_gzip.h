#pragma once
// gzip in memory: one complete member out, every member of a stream in. No state; any thread.
//
// Data that is not gzip (bad magic, bad DEFLATE data, a bad trailer, a stream cut short, bytes after
// the last member) raises GzipError, as does output beyond MaxOutputSize(); an unknown encoding name
// raises std::invalid_argument. Nothing is logged.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Talvern::Net::Http {

class GzipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HttpGzip {
public:
    static constexpr std::int64_t DefaultMaxOutputSize = std::int64_t{256} << 20;

    HttpGzip() = default;

    static std::vector<std::uint8_t> ZipToBytes(const std::uint8_t* data, std::size_t size);
    static std::vector<std::uint8_t> ZipToBytes(const std::vector<std::uint8_t>& content) {
        return ZipToBytes(content.data(), content.size());
    }
    // The text in the named encoding, without a byte-order mark, then compressed.
    static std::vector<std::uint8_t> ZipToBytes(std::string_view content, std::string_view encoding = "UTF-8");

    static std::vector<std::uint8_t> UnzipToBytes(const std::uint8_t* data, std::size_t size);
    static std::vector<std::uint8_t> UnzipToBytes(const std::vector<std::uint8_t>& content) {
        return UnzipToBytes(content.data(), content.size());
    }
    // The decompressed bytes as text in the named encoding; a byte-order mark overrides the name and
    // is dropped.
    static std::string UnzipToString(const std::vector<std::uint8_t>& content, std::string_view encoding = "UTF-8");

    // The most bytes one decompression may produce; a setting of the application.
    static void SetMaxOutputSize(std::int64_t bytes);
    static std::int64_t MaxOutputSize();
};

}  // namespace Talvern::Net::Http
