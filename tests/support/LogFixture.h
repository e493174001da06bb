#pragma once

#include "app/Log.h"
#include "support/EnvironmentOverride.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>

// Opens the program log in a private folder for one test and reads back what was written. The
// program's settings folder ($XDG_CONFIG_HOME) is private to the test as well, so that nothing a
// test remembers reaches the user's settings or another test.
class LogFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        logOpenAt(m_dir.filePath(QStringLiteral("pjsip.log")));
        m_config = std::make_unique<EnvironmentOverride>("XDG_CONFIG_HOME",
                                                         m_dir.filePath(QStringLiteral("config")).toUtf8());
    }
    void TearDown() override
    {
        m_config.reset();
        logClose();
    }
    QString configDir() const { return m_dir.filePath(QStringLiteral("config")); }

    QByteArray logBytes() const
    {
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

    // The lines after the log's own first line, without their CR LF.
    QList<QByteArray> logLines() const
    {
        QList<QByteArray> lines = logBytes().split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        for (auto& line : lines)
            if (line.endsWith('\r'))
                line.chop(1);
        if (!lines.isEmpty())
            lines.removeFirst();
        return lines;
    }

    // The stack's lines reach the file only with the next flush of another writer: forced here.
    static void flushStackLines()
    {
        if (std::FILE* stream = logStream())
            std::fflush(stream);
    }

    // How many of those lines contain `text`.
    int countLines(const char* text) const
    {
        int count = 0;
        for (const QByteArray& line : logLines())
            if (line.contains(text))
                ++count;
        return count;
    }
    bool hasLine(const char* text) const { return countLines(text) > 0; }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<EnvironmentOverride> m_config;
};
