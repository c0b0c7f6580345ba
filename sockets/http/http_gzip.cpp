/*
 * Packs and unpacks gzip held in memory by feeding zlib at most 1 GiB at a time. The text versions
 * only convert between a named encoding and bytes, and leave the rest to the byte versions. Each
 * call owns its zlib stream through a guard struct, so the output limit is the one thing calls
 * share, and a decompression reads it once at its start.
 */
#include "sockets/http/http_gzip.h"

#include <atomic>
#include <limits>

#include <zlib.h>

#include "sockets/http/text_encoding.h"

namespace Talvern::Net::Http {
namespace {

std::atomic<std::int64_t> g_maxOutput{HttpGzip::DefaultMaxOutputSize};

constexpr int kGzipWindow = 15 + 16;  // zlib's window bits for a gzip wrapper

// zlib leaves msg null for some errors, so the generic text for the return code stands in.
std::string Reason(const z_stream& z, int rc) {
    return z.msg ? z.msg : zError(rc);
}

// Ends the stream on every path.
struct Deflater {
    // Zeroed members select zlib's default allocator, and they let the destructor run harmlessly
    // when the init call failed.
    z_stream z{};
    ~Deflater() { deflateEnd(&z); }
};
struct Inflater {
    z_stream z{};
    ~Inflater() { inflateEnd(&z); }
};

}  // namespace

std::vector<std::uint8_t> HttpGzip::ZipToBytes(const std::uint8_t* data, std::size_t size) {
    Deflater d;
    if (deflateInit2(&d.z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw GzipError("cannot start gzip compression");
    std::vector<std::uint8_t> out(deflateBound(&d.z, static_cast<uLong>(std::min<std::size_t>(size, std::numeric_limits<uLong>::max()))) + 32);
    std::size_t done = 0, written = 0;
    for (;;) {
        // zlib counts in 32 bits: feed and drain in pieces.
        const std::size_t feed = std::min<std::size_t>(size - done, 1u << 30);
        d.z.next_in = const_cast<Bytef*>(data + done);
        d.z.avail_in = static_cast<uInt>(feed);
        // Empty input makes this true on the first pass, so it still yields a complete gzip
        // member.
        const bool last = done + feed == size;
        int rc;
        // A full output buffer may hide pending data, so deflate is called again until it leaves
        // room. The last piece must also reach Z_STREAM_END, or the trailer would be missing.
        do {
            if (written == out.size()) out.resize(out.size() * 2);
            const std::size_t room = std::min<std::size_t>(out.size() - written, 1u << 30);
            d.z.next_out = out.data() + written;
            d.z.avail_out = static_cast<uInt>(room);
            rc = deflate(&d.z, last ? Z_FINISH : Z_NO_FLUSH);
            if (rc == Z_STREAM_ERROR) throw GzipError("gzip compression failed: " + Reason(d.z, rc));
            written += room - d.z.avail_out;
        } while (d.z.avail_out == 0 || (last && rc != Z_STREAM_END));
        done += feed;
        if (last) break;
    }
    out.resize(written);
    return out;
}

std::vector<std::uint8_t> HttpGzip::ZipToBytes(std::string_view content, std::string_view encoding) {
    const auto bytes = EncodeText(content, EncodingByName(encoding));
    return ZipToBytes(bytes.data(), bytes.size());
}

std::vector<std::uint8_t> HttpGzip::UnzipToBytes(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || data[0] != 0x1F || data[1] != 0x8B) throw GzipError("not gzip data: it does not begin with the gzip magic bytes");
    const std::int64_t limit = MaxOutputSize();
    Inflater f;
    if (inflateInit2(&f.z, kGzipWindow) != Z_OK) throw GzipError("cannot start gzip decompression");
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> chunk(64 * 1024);
    std::size_t done = 0;
    for (;;) {
        const std::size_t feed = std::min<std::size_t>(size - done, 1u << 30);
        f.z.next_in = const_cast<Bytef*>(data + done);
        f.z.avail_in = static_cast<uInt>(feed);
        int rc;
        do {
            f.z.next_out = chunk.data();
            f.z.avail_out = static_cast<uInt>(chunk.size());
            rc = inflate(&f.z, Z_NO_FLUSH);
            if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR)
                throw GzipError("corrupt gzip data: " + Reason(f.z, rc));
            const std::size_t produced = chunk.size() - f.z.avail_out;
            // Tested before the insert, so out never grows past the limit; output of exactly the
            // limit passes.
            if (static_cast<std::int64_t>(out.size() + produced) > limit)
                throw GzipError("gzip data decompresses to more than " + std::to_string(limit) + " bytes");
            out.insert(out.end(), chunk.data(), chunk.data() + produced);
        } while (rc != Z_STREAM_END && (f.z.avail_out == 0 || f.z.avail_in > 0));
        // inflate stops at the end of a member and leaves the rest in avail_in, so done lands on
        // the first byte after the trailer.
        done += feed - f.z.avail_in;
        if (rc == Z_STREAM_END) {
            if (done == size) return out;
            // Another member may follow; anything else after a member is not gzip data.
            if (size - done < 2 || data[done] != 0x1F || data[done + 1] != 0x8B)
                throw GzipError("corrupt gzip data: bytes follow the last member");
            // Keeps zlib's memory and starts on the next header. out is not cleared: members are
            // joined, and the limit covers their sum.
            inflateReset(&f.z);
            continue;
        }
        if (done == size) throw GzipError("corrupt gzip data: the stream ends early");
    }
}

std::string HttpGzip::UnzipToString(const std::vector<std::uint8_t>& content, std::string_view encoding) {
    // Looked up first, so an unknown name fails before any decompression is done.
    TextEncoding e = EncodingByName(encoding);
    const auto bytes = UnzipToBytes(content);
    const std::size_t mark = DetectByteOrderMark(bytes.data(), bytes.size(), e);
    return DecodeText(bytes.data() + mark, bytes.size() - mark, e);
}

// Zero is allowed and lets only empty output through. A decompression already running keeps the
// limit it read.
void HttpGzip::SetMaxOutputSize(std::int64_t bytes) {
    if (bytes < 0) throw std::invalid_argument("the gzip output limit must not be negative");
    g_maxOutput = bytes;
}

std::int64_t HttpGzip::MaxOutputSize() { return g_maxOutput.load(); }

}  // namespace Talvern::Net::Http
