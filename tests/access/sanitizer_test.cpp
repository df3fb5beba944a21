#include <gtest/gtest.h>

#include "access/sanitizer.h"

TEST(Sanitizer, Placeholder) { EXPECT_EQ(velorin::access::sanitize_email_html("<"), "&lt;"); }
