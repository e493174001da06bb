#pragma once

#include "ui/windows/ModalDialog.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QString>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <utility>

// Answers the program's modal dialogs in a test, in order, and remembers each one it saw. While
// it lives, no modal is ever shown: a modal nobody expected fails the test and is rejected.
//
//   ModalAnswers modals;
//   modals.answer(QDialog::Accepted);                        // the next modal: just its result
//   modals.handle([](QDialog& d) { ...; return d.result(); }); // or work its controls first
//   ... EXPECT_EQ(modals.seen(0).text, "...");
class ModalAnswers
{
public:
    struct Seen
    {
        QString objectName; // "messageBox" for showMessage, the dialog's own name otherwise
        QString title;
        QString text; // the message box text, or the text of the dialog's "errorText"/"questionText"
    };
    using Handler = std::function<int(QDialog&)>;

    ModalAnswers()
    {
        setModalAnswerer([this](QDialog& dialog) { return answerNext(dialog); });
    }
    ~ModalAnswers()
    {
        setModalAnswerer({});
        EXPECT_TRUE(m_handlers.empty()) << m_handlers.size() << " expected modal(s) never came";
    }
    ModalAnswers(const ModalAnswers&) = delete;
    ModalAnswers& operator=(const ModalAnswers&) = delete;

    ModalAnswers& answer(int result)
    {
        return handle([result](QDialog&) { return result; });
    }
    ModalAnswers& handle(Handler handler)
    {
        m_handlers.push_back(std::move(handler));
        return *this;
    }

    const std::vector<Seen>& seen() const { return m_seen; }
    Seen seen(size_t index) const { return index < m_seen.size() ? m_seen[index] : Seen{}; }
    size_t pending() const { return m_handlers.size(); }

    static QString textOf(const QDialog& dialog)
    {
        if (const auto* box = qobject_cast<const QMessageBox*>(&dialog))
            return box->text();
        for (const char* name : {"errorText", "questionText"})
            if (const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name)))
                return label->text();
        return {};
    }

private:
    int answerNext(QDialog& dialog)
    {
        m_seen.push_back({dialog.objectName(), dialog.windowTitle(), textOf(dialog)});
        if (m_handlers.empty()) {
            ADD_FAILURE() << "unexpected modal " << dialog.objectName().toStdString() << ": "
                          << textOf(dialog).toStdString();
            return QDialog::Rejected;
        }
        Handler handler = std::move(m_handlers.front());
        m_handlers.pop_front();
        return handler(dialog);
    }

    std::deque<Handler> m_handlers;
    std::vector<Seen> m_seen;
};
