/*
 * Checks the one-line text that describes the operating system. The Windows cases use version
 * records filled in by hand and the Linux cases use os-release text with a kernel release string,
 * so they give the same result on whatever machine runs them; the last test alone asks the running
 * system. Detection comes first and leaves its findings in a SystemInfo, then describe() builds
 * the text from them, even after a detection that returned false. Expected texts are compared
 * whole, down to the trailing blanks.
 */
#include "account/SystemInfo.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// A plain 32-bit workstation unless the caller says otherwise; suite mask and hotfix flag keep
// their defaults, so tests that need them set them afterwards.
WindowsVersion nt(std::uint32_t major, std::uint32_t minor, std::uint32_t build, const char* servicePack,
                  int productType = WindowsVersion::Workstation, int architecture = WindowsVersion::X86)
{
    WindowsVersion v;
    v.platform = WindowsVersion::NT;
    v.major = major;
    v.minor = minor;
    v.build = build;
    v.servicePack = QString::fromLatin1(servicePack);
    v.productType = productType;
    v.architecture = architecture;
    return v;
}

WindowsVersion nineX(std::uint32_t minor, std::uint32_t build)
{
    WindowsVersion v;
    v.platform = WindowsVersion::Windows9x;
    v.major = 4;
    v.minor = minor;
    v.build = build;
    return v;
}

// Uses a fresh SystemInfo per call, so no earlier detection can show through. A failed EXPECT here
// is recorded but the description is still returned.
QString describeWindows(const WindowsVersion& v)
{
    SystemInfo info;
    EXPECT_TRUE(info.detectWindows(v));
    return info.describe();
}

} // namespace

TEST(SystemInfoWindows, ClassifiesEveryRowOfTheTable)
{
    using W = WindowsVersion;
    WindowsVersion homeServer = nt(5, 2, 3790, "Service Pack 2");
    homeServer.suiteMask = 0x8000;
    WindowsVersion win32s;
    win32s.platform = W::Win32s;
    // The names end with a blank because the version number follows directly in the description.
    // Several rows pin down fallbacks: 3.51 shares the name of NT 4.0, 5.2 is split by suite,
    // product type and architecture, and versions above 6.1 come out as "Windows Unknown".
    const struct
    {
        WindowsVersion version;
        const char16_t* name;
    } cases[] = {
        {win32s, u"Windows 32s "},
        {nineX(0, 950), u"Windows 95 "},
        {nineX(10, 1998), u"Windows 98 "},
        {nineX(90, 3000), u"Windows Millennium "},
        {nineX(20, 1), u"Windows Unknown "},
        {nt(3, 51, 1057, ""), u"Windows NT 4.0 "},
        {nt(4, 0, 1381, ""), u"Windows NT 4.0 "},
        {nt(5, 0, 2195, ""), u"Windows 2000 "},
        {nt(5, 1, 2600, ""), u"Windows XP "},
        {homeServer, u"Windows Home Server "},
        {nt(5, 2, 3790, "", W::Workstation, W::AMD64), u"Windows XP x64 "},
        {nt(5, 2, 3790, "", W::Server, W::IA64), u"Windows Server 2003 for Itanium64 "},
        {nt(5, 2, 3790, "", W::DomainController, W::AMD64), u"Windows Server 2003 for AMD64 "},
        {nt(5, 2, 3790, "", W::Server, W::X86), u"Windows Server 2003 "},
        {nt(5, 2, 3790, "", W::Workstation, W::IA64), u"Windows Server 2003 "},
        {nt(6, 0, 6002, ""), u"Windows Vista "},
        {nt(6, 0, 6002, "", W::Server), u"Windows Server 2008 "},
        {nt(6, 1, 7601, ""), u"Windows 7 "},
        {nt(6, 1, 7601, "", W::Server), u"Windows Server 2008 R2 "},
        {nt(6, 2, 9200, ""), u"Windows Unknown "},
        {nt(10, 0, 19045, ""), u"Windows Unknown "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version.build);
        EXPECT_EQ(SystemInfo::windowsName(c.version), QString::fromUtf16(c.name));
    }
}

TEST(SystemInfoWindows, DescriptionsOfRealSystems)
{
    using W = WindowsVersion;
    // Windows 7 SP1, 32- or 64-bit: the extra text's "(Build …)" is cut, one blank stays.
    EXPECT_EQ(describeWindows(nt(6, 1, 7601, "Service Pack 1")), u"Windows 7 6.1 Build 7601 Service Pack 1 ");
    EXPECT_EQ(describeWindows(nt(6, 1, 7601, "Service Pack 1", W::Workstation, W::AMD64)),
              u"Windows 7 6.1 Build 7601 Service Pack 1 ");
    EXPECT_EQ(describeWindows(nt(6, 1, 7601, "Service Pack 1", W::Server, W::AMD64)),
              u"Windows Server 2008 R2 6.1 Build 7601 Service Pack 1 ");
    // Without a service pack the description ends with two blanks.
    EXPECT_EQ(describeWindows(nt(6, 2, 9200, "")), u"Windows Unknown 6.2 Build 9200  ");
    // The 9x family has no extra text and reports its full 32-bit build number.
    EXPECT_EQ(describeWindows(nineX(10, 0x040A0836)), u"Windows 98 4.10 Build 67766326 ");
}

TEST(SystemInfoWindows, ServicePack6aNeedsItsHotfix)
{
    WindowsVersion v = nt(4, 0, 1381, "service pack 6");
    EXPECT_EQ(describeWindows(v), u"Windows NT 4.0 4.0 Build 1381 service pack 6 ");
    // With the hotfix the service pack text is replaced, not extended, and the lower-case input
    // shows that the match ignores case.
    v.hotfixQ246009 = true;
    EXPECT_EQ(describeWindows(v), u"Windows NT 4.0 4.0 Build 1381 Service Pack 6a ");
}

TEST(SystemInfoWindows, UnreadableVersionOrProductTypeIsUnknown)
{
    SystemInfo info;
    EXPECT_FALSE(info.detectWindows(std::nullopt));
    EXPECT_EQ(info.describe(), u"Windows Unknown 0.0 Build 0 ");

    // Early NT 4 whose registry did not give the product type.
    WindowsVersion v = nt(4, 0, 1381, "Service Pack 3");
    v.productType.reset();
    // The same object is used again: the version numbers are taken over, while the name falls back
    // to unknown and the service pack is dropped.
    EXPECT_FALSE(info.detectWindows(v));
    EXPECT_EQ(info.describe(), u"Windows Unknown 4.0 Build 1381 ");
}

TEST(SystemInfoLinux, DistributionKernelVersionAndPatchAsBuild)
{
    const QByteArray debian = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                              "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n";
    // The kernel's third number becomes the build, so "6.5.6-300.fc39.x86_64" gives "6.5 Build 6"
    // and "6.7" gives build 0. An empty os-release leaves the plain name "Linux"; an empty kernel
    // release makes detection fail. Text from an opening parenthesis on is cut.
    const struct
    {
        QByteArray osRelease;
        const char* kernel;
        const char16_t* expected;
        bool ok;
    } cases[] = {
        {debian, "6.1.0-13-amd64", u"Debian GNU/Linux 12 6.1 Build 0 ", true},
        {"NAME=Fedora Linux\nVERSION_ID=39\n", "6.5.6-300.fc39.x86_64", u"Fedora Linux 39 6.5 Build 6 ",
         true},
        {"NAME='Arch Linux'\n", "6.7", u"Arch Linux 6.7 Build 0 ", true},
        {"", "5.15.0-91-generic", u"Linux 5.15 Build 0 ", true},
        {"NAME=Odd (distro)\n", "", u"Odd ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kernel);
        SystemInfo info;
        EXPECT_EQ(info.detectLinux(c.osRelease, QString::fromLatin1(c.kernel)), c.ok);
        EXPECT_EQ(info.describe(), QString::fromUtf16(c.expected));
    }
}

TEST(SystemInfoLinux, DetectsTheRunningSystem)
{
    SystemInfo info;
    EXPECT_TRUE(info.detect());
    // The host is unknown, so just the form is checked: no parenthesis, three numbers and the
    // closing blank.
    static const QRegularExpression form(QStringLiteral(R"(^[^(]+ \d+\.\d+ Build \d+ $)"));
    EXPECT_TRUE(form.match(info.describe()).hasMatch()) << info.describe().toStdString();
}
