#pragma once
// Dotted full names of C++ types for log lines ("Talvern.Net.KCP.BufferQueue"); arrays (vectors) read
// as "<element>[]".

#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace Talvern::Net {

std::string DemangledTypeName(const std::type_info& type);  // "::" turned into "."
std::string DemangledTypeName(std::type_index type);

template <typename T>
struct TypeFullNameOf {
    static std::string Get() { return DemangledTypeName(typeid(T)); }
};
template <typename E>
struct TypeFullNameOf<std::vector<E>> {
    static std::string Get() { return TypeFullNameOf<E>::Get() + "[]"; }
};

template <typename T>
std::string TypeFullName() {
    return TypeFullNameOf<T>::Get();
}

}  // namespace Talvern::Net
