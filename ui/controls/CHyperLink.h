#pragma once

#include "ui/desktop/UrlOpener.h"

#include <QColor>
#include <QCursor>
#include <QLabel>
#include <QString>

// A static text that is a web link: link-coloured and underlined, the address as its tooltip, a
// hand cursor set by its dialog, and a click (or Space/Enter while it has the focus) that opens
// the address in the browser. It turns to the visited colour once opened; when the browser cannot
// be started it beeps and says why in a message box.
//
// Fit to text: when the link is made and whenever its address is set, the control shrinks or
// grows to its text, keeping its left edge, its centre or its right edge as its alignment says.
// Changing the text alone does not refit it. A dialog that places the link with placeIn() caps
// the fit at the box it gives: a longer text is drawn shortened in the middle, the tooltip still
// shows the whole address, and the link never runs over the controls beside it.
class CHyperLink : public QLabel
{
    Q_OBJECT

public:
    static constexpr QColor linkColour{0, 0, 238};
    static constexpr QColor visitedColour{85, 26, 139};
    // On a dark background (a dark desktop palette) the same two in light shades.
    static constexpr QColor darkLinkColour{122, 176, 255};
    static constexpr QColor darkVisitedColour{196, 160, 240};

    // With a text and no address yet, the text is the address; setUrl() changes it.
    explicit CHyperLink(const QString& text = QString(), QWidget* parent = nullptr);

    // Places the link at the box's position and lets the fit make it no wider than the box.
    void placeIn(const QRect& box);
    void setUrl(const QString& url);
    const QString& url() const { return m_url; }
    void setUnderline();
    void setLinkCursor(const QCursor& cursor);
    void setUrlOpener(UrlOpener opener);

    bool isVisited() const { return m_visited; }
    bool isUnderlined() const { return m_underline; }
    // The text as drawn: shortened in the middle where the control is narrower than it.
    QString shownText() const;
    // The colour the text is drawn in now: the light or dark pair, by the background.
    QColor currentColour() const;

    // Opens the address as a click does.
    void open();

    // The message box text for a failed browser start, by the opener's result.
    static QString openErrorText(int result);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitToText();
    void applyLook();

    QString m_url;
    bool m_visited = false;
    bool m_underline = true;
    bool m_fitToText = true;
    bool m_pressed = false;
    UrlOpener m_opener;
};
