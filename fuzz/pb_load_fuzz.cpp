// pb.load with a random descriptor set, then the round trip for every message type the set names. The
// input: a 2-byte little-endian length, that many bytes of descriptor set, then the message bytes.

#include <google/protobuf/descriptor.pb.h>

#include "fuzz/pb_fuzz.h"

namespace {

namespace gp = google::protobuf;

void Names(const std::string& scope, const gp::DescriptorProto& m, std::vector<std::string>& out) {
    std::string name = scope.empty() ? m.name() : scope + "." + m.name();
    out.push_back(name);
    for (const auto& nested : m.nested_type()) Names(name, nested, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::PbWorld world;
    if (size < 2) return 0;
    size_t length = data[0] | size_t{data[1]} << 8;
    if (length > size - 2) length = size - 2;
    std::string_view set(reinterpret_cast<const char*>(data + 2), length);
    std::string_view message(reinterpret_cast<const char*>(data + 2 + length), size - 2 - length);
    if (!world.Load(set)) return 0;

    gp::FileDescriptorSet parsed;
    FUZZ_CHECK(parsed.ParseFromArray(set.data(), static_cast<int>(set.size())));
    std::vector<std::string> types;
    for (const auto& file : parsed.file())
        for (const auto& m : file.message_type()) Names(file.package(), m, types);
    for (const auto& type : types) world.RoundTrip(type, message);
    return 0;
}
