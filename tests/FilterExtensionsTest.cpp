// The extensions the module registers with the host. The module and both
// test hosts take them from one header; the host's expected order is
// spelled out here, so that a slip in that header cannot pass unseen.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/FilterExtensions.h"

TEST(FilterExtensions, AddedAndRemovedInTheHostsOrder)
{
    const std::vector<std::string> added(std::begin(kFilterAddOrder), std::end(kFilterAddOrder));
    const std::vector<std::string> removed(std::begin(kFilterRemoveOrder), std::end(kFilterRemoveOrder));
    EXPECT_EQ(added, (std::vector<std::string>{"png", "tif", "jpg", "pic", "tga"}));
    EXPECT_EQ(removed, (std::vector<std::string>{"tif", "jpg", "pic", "tga", "png"}));
}
