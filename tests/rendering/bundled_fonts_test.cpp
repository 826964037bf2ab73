#include "resources/bundled_fonts.h"

#include <QFontInfo>
#include <gtest/gtest.h>

TEST(BundledFonts, RegisterEveryFileAndAnswerTheLabelFamilyWithTheShippedFont)
{
    EXPECT_TRUE(registerBundledFonts());
    EXPECT_EQ(QFontInfo(QFont(kSketchLabelFontFamily)).family(), QStringLiteral("Source Sans Pro"));
    EXPECT_EQ(QFontInfo(QFont(kMaterialIconsOutlinedFamily)).family(), kMaterialIconsOutlinedFamily);
    EXPECT_EQ(QFontInfo(QFont(kMaterialIconsRoundFamily)).family(), kMaterialIconsRoundFamily);
}
