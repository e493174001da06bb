/*
 * Checks which program openUrlInBrowser starts for a web address and which arguments that program
 * receives. The fixture replaces the environment with an empty desktop in a temporary folder, so
 * apart from touch only what a test plants there can be found. A planted program is a shell script
 * that records its arguments in a file beside itself, and the test waits for that file and
 * compares its lines. The tests walk through the fallbacks in order: xdg-open, the BROWSER list,
 * the desktop entry of the scheme, and then nothing at all.
 */
#include "account/OpenUrlInBrowser.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <gtest/gtest.h>

namespace {

// A private desktop: PATH, XDG folders and BROWSER point into a temporary folder for one test.
class OpenUrlInBrowserTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"bin", "config", "data/applications", "etc", "share"})
            QDir(dir.path()).mkpath(name);
        // The third field records whether the variable existed, so that TearDown can unset one
        // that was absent instead of leaving it set to an empty value.
        for (const char* name : variables)
            saved.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        // Has to run while the original PATH is in force; once PATH is replaced below, only the
        // private bin folder is searched.
        const QString touch = QStandardPaths::findExecutable(QStringLiteral("touch"));
        ASSERT_TRUE(QFile::link(touch, dir.filePath("bin/touch"))) << touch.toStdString();
        qputenv("PATH", dir.filePath("bin").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
        qputenv("XDG_CONFIG_DIRS", dir.filePath("etc").toLocal8Bit());
        qputenv("XDG_DATA_DIRS", dir.filePath("share").toLocal8Bit());
        qunsetenv("BROWSER");
        // The browser starts in the test's working folder, with `touch` on its private PATH: a
        // shell that ran the address's "$(touch x)" would leave x there, where the tests look.
        savedFolder = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
    }
    void TearDown() override
    {
        // Whatever ran, the shell-looking text of the address stayed text.
        EXPECT_FALSE(QFile::exists(dir.filePath("x")));
        // The working folder is left here because QTemporaryDir deletes it when the fixture's
        // members are destroyed.
        QDir::setCurrent(savedFolder);
        for (const auto& [name, value, isSet] : saved) {
            if (isSet)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
    }

    // A program that writes each of its arguments on a line of its own into NAME.args.
    QString fakeProgram(const QString& relativePath)
    {
        const QString path = dir.filePath(relativePath);
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // The list is written under a temporary name and then renamed, so NAME.args is complete
        // from the moment it exists, which argumentsOf relies on. mv is called by its full path
        // because the private PATH does not hold it.
        script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\" && /bin/mv "
                     "\"$0.tmp\" \"$0.args\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // Waits up to 250 * 20 ms = 5 seconds, since the program may still be running when
    // openUrlInBrowser returns. If the file never appears, the placeholder makes the comparison
    // fail with readable text. Empty arguments are dropped by the split and would not show.
    QStringList argumentsOf(const QString& program)
    {
        QFile file(program + ".args");
        for (int i = 0; i < 250 && !file.exists(); ++i)
            QThread::msleep(20);
        if (!file.open(QIODevice::ReadOnly))
            return {QStringLiteral("<not started>")};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    void writeFile(const QString& relativePath, const QByteArray& content)
    {
        QFile file(dir.filePath(relativePath));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    static constexpr const char* variables[] = {
        "PATH", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "BROWSER"};
    QTemporaryDir dir;
    QString savedFolder;
    QList<std::tuple<const char*, QByteArray, bool>> saved;
    // Shell-looking text stays inside the one argument.
    const QString url = QStringLiteral("https://www.kavren.example/hovory.html?id=ab'c\"d;$(touch x)&x=1 2");
};

TEST_F(OpenUrlInBrowserTest, XdgOpenGetsTheAddressAsOneArgument)
{
    const QString xdgOpen = fakeProgram("bin/xdg-open");
    EXPECT_EQ(openUrlInBrowser(url), OpenUrlResult::started);
    EXPECT_EQ(argumentsOf(xdgOpen), QStringList{url});
}

TEST_F(OpenUrlInBrowserTest, BrowserVariableIsTheFirstFallback)
{
    const QString browser = fakeProgram("bin/fakebrowser");
    // The first entry names a program that does not exist, so the search has to go on after the
    // colon. The address takes the place of %s.
    qputenv("BROWSER", "missing-browser:fakebrowser --new-tab %s");
    EXPECT_EQ(openUrlInBrowser(url), OpenUrlResult::started);
    EXPECT_EQ(argumentsOf(browser), (QStringList{"--new-tab", url}));
}

TEST_F(OpenUrlInBrowserTest, DesktopEntryOfTheSchemeIsTheLastFallback)
{
    // Planted outside bin, so it is reachable only through the full path in the Exec line.
    const QString web = fakeProgram("web-browser");
    // other.desktop is never written, so preferring the added association to the default would
    // start nothing.
    writeFile("config/mimeapps.list",
              "[Added Associations]\nx-scheme-handler/https=other.desktop;\n"
              "[Default Applications]\nx-scheme-handler/https=web.desktop;other.desktop;\n");
    // %U becomes the address, and %i adds no argument because the entry has no Icon key.
    writeFile("data/applications/web.desktop",
              "[Desktop Entry]\nType=Application\nName=Web\nExec=\"" + web.toUtf8() + "\" --x %U %i\n");
    EXPECT_EQ(openUrlInBrowser(url), OpenUrlResult::started);
    EXPECT_EQ(argumentsOf(web), (QStringList{"--x", url}));
}

TEST_F(OpenUrlInBrowserTest, NothingToOpenWithOrNoAddress)
{
    EXPECT_EQ(openUrlInBrowser(url), OpenUrlResult::noAssociation);
    // With a working xdg-open in place, the two refusals below come from the text itself and not
    // from the lack of a program.
    fakeProgram("bin/xdg-open");
    EXPECT_EQ(openUrlInBrowser(QStringLiteral("--help")), OpenUrlResult::notFound);
    EXPECT_EQ(openUrlInBrowser(QStringLiteral("no address")), OpenUrlResult::notFound);
    EXPECT_FALSE(QFile::exists(dir.filePath("bin/xdg-open.args")));
}

} // namespace
