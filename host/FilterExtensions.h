#pragma once
// The file extensions the module registers its image filter for, in the
// order the host sees the registrations come and go. The module and both
// test hosts read these lists.

#include <cstdint>
#include <iterator>

// initModuleEx adds them in this order.
inline constexpr const char* kFilterAddOrder[] = {"png", "tif", "jpg", "pic", "tga"};
// quitModule removes them in this order; its result is the last removal's.
inline constexpr const char* kFilterRemoveOrder[] = {"tif", "jpg", "pic", "tga", "png"};

inline constexpr int32_t kFilterCount = int32_t(std::size(kFilterAddOrder));
static_assert(std::size(kFilterRemoveOrder) == std::size(kFilterAddOrder), "every extension added is removed again");
