#include "ui/controls/CallButtons.h"

#include "app/LanguageEntry.h"
#include "app/VoipLangText.h"
#include "ui/controls/ImageLabel.h"
#include "ui/controls/Images.h"

#include <QPixmap>
#include <QPushButton>
#include <cstdlib>
#include <gtest/gtest.h>

// Every call button shows the program's own symbol and no word, and is named in the customer's
// language for the tooltip and screen readers.
TEST(CallButtons, ShowOwnSymbolsNamedInEveryLanguage)
{
    const struct
    {
        CallButton kind;
        const char* key;
    } buttons[] = {
        {CallButton::Call, "IDS_CALL_BUTTON"},     {CallButton::Hangup, "IDS_HANGUP_BUTTON"},
        {CallButton::Clear, "IDS_CLEAR_BUTTON"},   {CallButton::Answer, "IDS_ANSWER_BUTTON"},
        {CallButton::Reject, "IDS_REJECT_BUTTON"},
    };
    QStringList seenNames;
    for (const LanguageEntry& language : makeLanguageList()) {
        if (language.code == u"cz")
            continue; // the same table as "default"
        VoipLangText texts;
        texts.init(language);
        for (const auto& b : buttons) {
            SCOPED_TRACE(language.code.toStdString() + " " + b.key);
            QPushButton button;
            button.resize(72, 27);
            setCallButtonLook(button, b.kind, texts);
            EXPECT_TRUE(button.text().isEmpty());
            EXPECT_FALSE(button.icon().isNull());
            EXPECT_FALSE(texts.getText(b.key).isEmpty());
            EXPECT_EQ(button.toolTip(), texts.getText(b.key));
            EXPECT_EQ(button.accessibleName(), texts.getText(b.key));
            seenNames << button.toolTip();
        }
    }
    // No English word in another language's buttons.
    EXPECT_EQ(seenNames.count(QStringLiteral("Call")), 1);
}

// The symbols are drawn for the density they go to: at 1x, 1.5x and 2x the picture has exactly
// that many device pixels and is not blank; disabled they are dimmed.
TEST(CallButtons, SymbolsAreDrawnSharpAtEveryScaleAndDimmedWhenDisabled)
{
    for (const Image image : {Image::CallSymbol, Image::HangupSymbol, Image::ClearSymbol, Image::TrayOffline,
                              Image::TrayCall, Image::Logo}) {
        const QIcon icon = imageIcon(image);
        for (const qreal scale : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(std::to_string(int(image)) + " at " + std::to_string(scale));
            const QPixmap pixmap = icon.pixmap(QSize(20, 20), scale);
            EXPECT_EQ(pixmap.size(), QSize(int(std::ceil(20 * scale)), int(std::ceil(20 * scale))));
            EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), scale);
            const QImage picture = pixmap.toImage();
            int opaque = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    opaque += qAlpha(picture.pixel(x, y)) > 200 ? 1 : 0;
            EXPECT_GT(opaque, picture.width() * picture.height() / 10);

            const QImage disabled = icon.pixmap(QSize(20, 20), scale, QIcon::Disabled).toImage();
            int disabledOpaque = 0;
            for (int y = 0; y < disabled.height(); ++y)
                for (int x = 0; x < disabled.width(); ++x)
                    disabledOpaque += qAlpha(disabled.pixel(x, y)) > 200 ? 1 : 0;
            EXPECT_EQ(disabledOpaque, 0);
        }
    }
}

namespace {

// The share of pixels whose alpha differs by more than a rounding step.
double differingShare(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 1.0;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))) > 24 ? 1 : 0;
    return double(differing) / (a.width() * a.height());
}

} // namespace

// A picture of the main window is drawn at the density it is painted for: at 2x it matches the
// 2x drawing, not a 1x drawing stretched.
TEST(ImageLabel, PaintsAtTheDensityOfItsScreen)
{
    ImageLabel label(Image::Microphone);
    label.resize(24, 24);
    const QIcon icon = imageIcon(Image::Microphone);
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap painted(QSize(24, 24) * scale);
        painted.setDevicePixelRatio(scale);
        painted.fill(Qt::transparent);
        label.render(&painted, QPoint(), QRegion(), QWidget::DrawChildren);
        const QImage shown = painted.toImage();
        EXPECT_LT(differingShare(shown, icon.pixmap(QSize(24, 24), scale).toImage()), 0.02) << scale;
        if (scale > 1.0) {
            const QImage stretched = icon.pixmap(QSize(24, 24), 1.0).toImage().scaled(shown.size());
            EXPECT_GT(differingShare(shown, stretched), 0.02);
        }
    }
}
