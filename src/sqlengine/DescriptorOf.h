// The descriptor type of a class, for the descriptors of the classes that
// derive from it.
#pragma once

#include <type_traits>

namespace ostrix {

template <class T>
using DescriptorOf = std::remove_cvref_t<decltype(T::Class)>;

}  // namespace ostrix
