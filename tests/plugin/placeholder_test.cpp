#include <gtest/gtest.h>

#include "KXPlugin.h"

TEST(Placeholder, LinksAgainstTheLibrary) { KXInit(); }
