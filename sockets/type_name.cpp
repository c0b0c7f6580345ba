/*
 * Turns a C++ type's run-time name into a dotted one: both overloads end in the type_index
 * version, which demangles the name and writes each "::" as one dot.
 */
#include "sockets/type_name.h"

#include <cstdlib>
#include <memory>

#include <cxxabi.h>

namespace Talvern::Net {

std::string DemangledTypeName(const std::type_info& type) { return DemangledTypeName(std::type_index(type)); }

std::string DemangledTypeName(std::type_index type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> raw(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    // When demangling fails, raw is null and the undemangled name is used.
    std::string name = status == 0 && raw ? raw.get() : type.name();
    std::string dotted;
    dotted.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':') {
            dotted += '.';
            ++i;
        } else {
            dotted += name[i];
        }
    }
    return dotted;
}

}  // namespace Talvern::Net
