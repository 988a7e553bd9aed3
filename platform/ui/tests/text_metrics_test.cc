#include "platform/ui/text_metrics.h"

#include <gtest/gtest.h>

namespace QUARLO::Veldra::Platform::Ui {
namespace {

TEST(TextMetricsTest, FixedFaceIsInstalled) { EXPECT_TRUE(FixedFaceInstalled()); }

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Ui
