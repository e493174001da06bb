#include "ui/desktop/ProcessRunner.h"

#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// What one runner reported, in order.
struct RunRecord
{
    QStringList events; // "started", "line:<text>", "finished:<code>"
    qint64 processId = 0;
    bool finished = false;
};

// Starts the command and waits until the runner reported its end.
RunRecord runAndWait(const QStringList& command, bool* runResult = nullptr, quint32 userData = 7)
{
    RunRecord record;
    auto* runner = new ProcessRunner(command, userData);
    QPointer<ProcessRunner> alive(runner);
    QObject::connect(runner, &ProcessRunner::started, [&](qint64 pid, quint32 data) {
        EXPECT_EQ(data, userData);
        record.processId = pid;
        record.events << QStringLiteral("started");
    });
    QObject::connect(runner, &ProcessRunner::line, [&](const QString& text, quint32 data) {
        EXPECT_EQ(data, userData);
        record.events << QStringLiteral("line:") + text;
    });
    QObject::connect(runner, &ProcessRunner::finished, [&](int code, quint32 data) {
        EXPECT_EQ(data, userData);
        record.events << QStringLiteral("finished:%1").arg(code);
        record.finished = true;
    });
    const bool ran = runner->run();
    if (runResult)
        *runResult = ran;
    // Nothing is reported from inside run().
    EXPECT_TRUE(record.events.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return record.finished; }, 20000));
    // The runner deletes itself after its end.
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 2000));
    return record;
}

QStringList shell(const char* script)
{
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QString::fromUtf8(script)};
}

} // namespace

TEST(ProcessRunner, SilentChildReportsStartAndNormalEnd)
{
    bool ran = false;
    const RunRecord record = runAndWait({QStringLiteral("true")}, &ran);
    EXPECT_TRUE(ran);
    EXPECT_EQ(record.events, QStringList({"started", "finished:0"}));
    EXPECT_GT(record.processId, 0);
}

TEST(ProcessRunner, ReportsLinesWithoutTheirEnds)
{
    struct Case
    {
        const char* script;
        QStringList lines;
    };
    const Case cases[] = {
        {"printf 'first\\r\\nsecond'", {"first", "second"}},
        {"printf 'a\\n\\nb\\n'", {"a", "", "b"}},
        // A CR at the end of one read and its LF at the start of the next still make one line end.
        {"printf 'abc\\r'; sleep 0.3; printf '\\ndef\\n'", {"abc", "def"}},
        // A lone CR inside a line stays.
        {"printf 'x\\ry\\n'", {"x\ry"}},
        // A character split across two reads arrives whole.
        {"printf '\\304'; sleep 0.3; printf '\\214esky\\n'", {QString::fromUtf8("Česky")}},
        // Standard error is part of the output.
        {"echo out; echo err 1>&2", {"out", "err"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const RunRecord record = runAndWait(shell(c.script));
        QStringList expected{"started"};
        for (const QString& text : c.lines)
            expected << QStringLiteral("line:") + text;
        expected << QStringLiteral("finished:0");
        EXPECT_EQ(record.events, expected);
    }
}

TEST(ProcessRunner, MissingProgramEndsWithNotFoundAndNoStart)
{
    for (const QString& program :
         {QStringLiteral("kavren-no-such-program"), QStringLiteral("/no/such/dir/prog"), QString()}) {
        SCOPED_TRACE(program.toStdString());
        bool ran = true;
        const RunRecord record = runAndWait({program}, &ran);
        EXPECT_FALSE(ran);
        EXPECT_EQ(record.events, QStringList({"finished:2"}));
    }
}

TEST(ProcessRunner, ProgramThatCannotBeRunEndsWithAccessDenied)
{
    bool ran = true;
    const RunRecord record = runAndWait({QStringLiteral("/etc/hostname")}, &ran);
    EXPECT_FALSE(ran);
    EXPECT_EQ(record.events, QStringList({"finished:13"}));
}

TEST(ProcessRunner, OutputOfAnySize)
{
    // One line of 3 MB without a line end, then 50 000 short lines.
    const RunRecord record = runAndWait(shell("head -c 3000000 /dev/zero | tr '\\000' a; echo; seq 1 50000"));
    ASSERT_EQ(record.events.size(), 1 + 1 + 50000 + 1);
    EXPECT_EQ(record.events[1].size(), QStringLiteral("line:").size() + 3000000);
    EXPECT_EQ(record.events[2], QStringLiteral("line:1"));
    EXPECT_EQ(record.events[50001], QStringLiteral("line:50000"));
    EXPECT_EQ(record.events.last(), QStringLiteral("finished:0"));
}

TEST(ProcessRunner, ArgumentsReachTheChildUnchanged)
{
    // No shell in between: quotes, blanks and "$" are plain characters of one argument.
    const RunRecord record =
        runAndWait({QStringLiteral("printf"), QStringLiteral("%s\\n"), QStringLiteral("a b 'c' $HOME;ls")});
    EXPECT_EQ(record.events, QStringList({"started", "line:a b 'c' $HOME;ls", "finished:0"}));
}
