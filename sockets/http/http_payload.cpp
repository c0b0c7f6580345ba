/*
 * Turns a parsed header and a received segment into the payload for a handler, and builds the
 * reply. HttpPost extends what HttpGet assembles with an HttpBodyStream, a cursor over the body's
 * stretch of the received buffer that copies bytes only when they are read. Handler and payload
 * share one header object, and Response writes the content type into it.
 */
#include "sockets/http/http_payload.h"

#include <algorithm>
#include <stdexcept>

namespace Talvern::Net::Http {

HttpBodyStream::HttpBodyStream(ByteArray buffer, std::int32_t offset, std::int32_t size)
    : buffer_(std::move(buffer)), offset_(offset), size_(size) {
    if (offset < 0 || size < 0) throw std::out_of_range("a body stream needs a non-negative offset and size");
}

// Relative to offset_, not to the array. The clamp needs a non-negative size_, which the
// constructor ensures.
void HttpBodyStream::SetPosition(std::int64_t position) { position_ = std::clamp<std::int64_t>(position, 0, size_); }

std::int64_t HttpBodyStream::Available() const {
    const std::int64_t arrayEnd = buffer_ ? static_cast<std::int64_t>(buffer_->size()) : 0;
    const std::int64_t end = std::min<std::int64_t>(static_cast<std::int64_t>(offset_) + size_, arrayEnd);
    // The declared size may reach past the array. With offset 27, size 5 and an array of 30, end
    // is 30 and 3 bytes remain; at position 5 the difference is -2, reported as 0.
    return std::max<std::int64_t>(0, end - (offset_ + position_));
}

std::int32_t HttpBodyStream::Read(std::vector<std::uint8_t>& dst, std::int32_t offset, std::int32_t count) {
    // The signs are tested first, because a negative number cast to size_t would become huge.
    if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > dst.size())
        throw std::out_of_range("body stream read outside the destination array");
    // Near the end this gives a short count, then 0. A null buffer also gives 0, so it is not
    // dereferenced.
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, Available()));
    if (n > 0) std::copy_n(buffer_->data() + offset_ + position_, n, dst.data() + offset);
    position_ += n;
    return n;
}

std::int32_t HttpBodyStream::ReadByte() {
    // -1 marks the end, keeping it distinct from a zero byte.
    if (Available() <= 0) return -1;
    return (*buffer_)[static_cast<std::size_t>(offset_ + position_++)];
}

std::vector<std::uint8_t> HttpBodyStream::ReadToEnd() {
    const std::int64_t n = Available();
    std::vector<std::uint8_t> out;
    if (n > 0) {
        const auto* begin = buffer_->data() + offset_ + position_;
        out.assign(begin, begin + n);
    }
    position_ += n;
    return out;
}

HttpGet::HttpGet(std::shared_ptr<HttpHeader> h) : header(std::move(h)) {
    if (!header) throw std::invalid_argument("an HTTP handler needs a header");
}

std::shared_ptr<HttpPayload> HttpGet::GetDo(const SegmentToken& sToken) const {
    auto payload = std::make_shared<HttpPayload>();
    payload->Header = header;
    payload->HttpUri = std::make_shared<Http::HttpUri>(header->RelativeUri);
    payload->Token = sToken.sToken;
    return payload;
}

std::shared_ptr<HttpPayload> HttpPost::GetDo(const SegmentToken& sToken) const {
    auto payload = HttpGet::GetDo(sToken);
    // Without body bytes in the segment the payload's stream is left unset.
    if (header->ContentLength > 0 && sToken.Data) {
        const auto& data = *sToken.Data;
        // StreamPosition counts from the segment's start, so the segment's own offset is added:
        // 100 plus a 27-byte head gives 127.
        payload->stream = std::make_shared<HttpBodyStream>(data.buffer, data.offset + static_cast<std::int32_t>(header->StreamPosition()),
                                                           static_cast<std::int32_t>(header->ContentLength));
    }
    return payload;
}

std::string HttpGet::Response(std::string_view content, std::int32_t statusCode, std::string_view contentType) {
    // Must precede AppendHeaderString, which reads it; a later response through the same header
    // replaces it.
    header->ContentType.emplace(contentType);
    std::string out;
    header->AppendHeaderString(out, statusCode, content.size());
    out += content;
    return out;
}

}  // namespace Talvern::Net::Http
