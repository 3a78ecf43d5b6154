#include "core/app/MyUtils.h"

#include "support/TestEnvironment.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <sys/stat.h>

namespace quillo {
namespace {

double Hms(int h, int m, int s = 0, int ms = 0) {
    return (((h * 60 + m) * 60 + s) * 1000.0 + ms) / 86400000.0;
}

TEST(MyUtilsTest, NextNumberToken) {
    struct Case {
        std::string text;
        int pos;
        std::string token;
        int newPos;
    };
    const Case cases[] = {
        {"8 KB (Default)", 1, "8", 2},
        {"x12y34", 4, "34", 7},
        {"abc", 1, "", 4},
        {"", 1, "", 1},
        {"12", 3, "", 3},
        {"a1b22", 3, "22", 6},
    };
    for (const auto& c : cases) {
        int pos = c.pos;
        std::string token = "junk";
        NextNumberToken(c.text, pos, token);
        EXPECT_EQ(token, c.token) << c.text;
        EXPECT_EQ(pos, c.newPos) << c.text;
    }
}

TEST(MyUtilsTest, UrlCoding) {
    EXPECT_EQ(UrlEncodeAll("Ab"), "%41%62");
    EXPECT_EQ(UrlEncodeAll(""), "");
    EXPECT_EQ(UrlEncodeAll(std::string("\0\xff", 2)), "%00%FF");
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {{"a+b", "a b"},     {"%41%62", "Ab"},
                          {"%4a%4A", "JJ"},   {"%00x", std::string("\0x", 2)},
                          {"plain", "plain"}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(UrlDecode(c.in), c.out) << c.in;
    for (const char* bad : {"%", "%4", "%zz", "%4g", "a%-1"})
        EXPECT_THROW(UrlDecode(bad), EConvertError) << bad;
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    EXPECT_EQ(UrlDecode(UrlEncodeAll(all)), all);
}

TEST(MyUtilsTest, ColonSplitAndTwoDigits) {
    EXPECT_EQ(TextBeforeColon("  host : 8080 "), "host");
    EXPECT_EQ(TextAfterColon("  host : 8080 "), "8080");
    EXPECT_EQ(TextBeforeColon(" host "), "host");
    EXPECT_EQ(TextAfterColon(" host "), "");
    EXPECT_EQ(TextAfterColon("a:b:c"), "b:c");
    EXPECT_EQ(TwoDigits(7), "07");
    EXPECT_EQ(TwoDigits(0), "00");
    EXPECT_EQ(TwoDigits(42), "42");
    EXPECT_EQ(TwoDigits(123), "123");
    EXPECT_EQ(TwoDigits(-5), "-5");
}

TEST(MyUtilsTest, FormatMsAsClock) {
    struct Case {
        uint32_t ms;
        const char* text;
    };
    const Case cases[] = {
        {0, "00:00:00"},           {499, "00:00:00"},           {500, "00:00:00"},
        {501, "00:00:01"},         {1500, "00:00:02"},          {2500, "00:00:02"},
        {59999, "00:01:00"},       {3599500, "01:00:00"},       {360000000, "100:00:00"},
        {4294967295u, "??:??:??"}, {4294967294u, "1193:02:47"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatMsAsClock(c.ms), c.text) << c.ms;
}

TEST(MyUtilsTest, SingleLineAndTrim) {
    EXPECT_EQ(SingleLine("a\r\nb"), "a b");
    EXPECT_EQ(SingleLine(" \r\n x\ny\r "), "xy");
    EXPECT_EQ(Trim(std::string("\x01 a\xc3\xa9 \x7f", 7)), std::string("a\xc3\xa9 \x7f", 5));
    EXPECT_EQ(Trim(" \t "), "");
}

TEST(MyUtilsTest, ExtractFileName) {
    const struct {
        const char* Path;
        const char* Name;
    } cases[] = {{"/home/u/a b.txt", "a b.txt"}, {"a.txt", "a.txt"},       {"/dir/", ""}, {"", ""},
                 {"dir\\x.txt", "dir\\x.txt"},   {"/a/.hidden", ".hidden"}};
    for (const auto& c : cases)
        EXPECT_EQ(ExtractFileName(c.Path), c.Name) << c.Path;
}

TEST(MyUtilsTest, FormatThousands) {
    struct Case {
        int64_t v;
        const char* text;
    };
    const Case cases[] = {{0, "0"},
                          {100, "100"},
                          {999, "999"},
                          {1000, "1,000"},
                          {-999, "-999"},
                          {-1000, "-1,000"},
                          {1234567, "1,234,567"},
                          {INT64_MIN, "-9,223,372,036,854,775,808"},
                          {INT64_MAX, "9,223,372,036,854,775,807"}};
    for (const auto& c : cases)
        EXPECT_EQ(FormatThousands(c.v), c.text) << c.v;
}

TEST(MyUtilsTest, FormatFloatAndFormatText) {
    EXPECT_EQ(FormatFloatThousands(1234567.891, 2), "1,234,567.89");
    EXPECT_EQ(FormatFloatThousands(2.5, 0), "3");
    EXPECT_EQ(FormatFloatThousands(999.5, 0), "1,000");
    EXPECT_EQ(FormatFloatThousands(-0.001, 0), "0");
    EXPECT_EQ(FormatFloatThousands(0.5 / 1048576, 2), "0.00");
    // Rounds once, on the value's own digits: a short printout rounded first would turn
    // 8.49998 into 8.500 and then into 9.
    EXPECT_EQ(FormatFloatThousands(-8.499984770922763, 0), "-8");
    EXPECT_EQ(FormatFloatThousands(0.0449999, 1), "0.0");
    EXPECT_EQ(FormatFloatThousands(1.005, 2), "1.01");
    EXPECT_EQ(FormatFloatThousands(1e20, 2), "100,000,000,000,000,000,000.00");
    EXPECT_EQ(FormatFloatThousands(0, 3), "0.000");
    EXPECT_EQ(FormatFloatThousands(9.9999999, 3), "10.000");
    EXPECT_EQ(FormatText("%.0n files (%.0n MB)", {3.0, 12345678.0 / 1048576}), "3 files (12 MB)");
    EXPECT_EQ(FormatText("Total size: %.2n MB", {int64_t{5000} * 1048576 / 1048576.0}),
              "Total size: 5,000.00 MB");
    EXPECT_EQ(FormatText("Uploading (%d%%)", {int64_t{42}}), "Uploading (42%)");
    EXPECT_EQ(FormatText("%d.%d.%d.%d", {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}}), "1.2.3.4");
    EXPECT_EQ(FormatText("%.1f", {2.25}), "2.2");
    EXPECT_EQ(FormatText("ERROR: %s\r\nRetrying in %d seconds...", {std::string("x"), int64_t{5}}),
              "ERROR: x\r\nRetrying in 5 seconds...");
    // A translated template with the wrong arguments degrades instead of crashing.
    EXPECT_EQ(FormatText("%s and %s and %d", {std::string("a")}), "a and  and ");
    EXPECT_EQ(FormatText("%d", {std::string("nan")}), "nan");
    EXPECT_EQ(FormatText("%1:s-%0:s", {std::string("a"), std::string("b")}), "b-a");
    EXPECT_EQ(FormatText("100%", {}), "100%");
    EXPECT_EQ(FormatText("%5s|%-3d|", {std::string("ab"), int64_t{7}}), "   ab|7  |");
    EXPECT_EQ(
        FormatText("%d|%.21d", {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()}),
        "-9223372036854775808|-009223372036854775808");
}

TEST(MyUtilsTest, GetFileSize64) {
    const QString dir = test::MakeScratchDir(QStringLiteral("size"));
    QFile f(dir + QStringLiteral("/f.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(12345, 'x'));
    f.close();
    EXPECT_EQ(GetFileSize64(f.fileName().toStdString()), 12345);
    EXPECT_THROW(GetFileSize64((dir + QStringLiteral("/missing")).toStdString()), EFOpenError);
    EXPECT_THROW(GetFileSize64(dir.toStdString()), EFOpenError);
    // A named pipe without a writer must fail at once instead of blocking in open().
    const std::string pipe = (dir + QStringLiteral("/pipe")).toStdString();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_THROW(GetFileSize64(pipe), EFOpenError);
    EXPECT_THROW(GetFileSize64("/dev/null"), EFOpenError);
}

TEST(MyUtilsTest, ReadRegularFileReadsOnlyRegularFiles) {
    const QString dir = test::MakeScratchDir(QStringLiteral("read"));
    const std::string file = (dir + QStringLiteral("/f.txt")).toStdString();
    const std::string bytes("a\0b\r\n\xff", 6);
    {
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    EXPECT_EQ(ReadRegularFile(file), bytes);
    EXPECT_EQ(ReadRegularFile((dir + QStringLiteral("/missing")).toStdString()), "");
    EXPECT_EQ(ReadRegularFile(dir.toStdString()), "");
    // A pipe without a writer would block in open(), /dev/zero would never end.
    const std::string pipe = (dir + QStringLiteral("/pipe")).toStdString();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(ReadRegularFile(pipe), "");
    EXPECT_EQ(ReadRegularFile("/dev/zero"), "");
}

TEST(MyUtilsTest, LengthPrefixedStrings) {
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    const std::string values[] = {"abc", "", std::string("\0\xff\x00z", 4), std::string(3 << 20, 'q')};
    for (const auto& v : values)
        WriteLStr(out, v);
    out.close();
    EXPECT_EQ(bytes.left(11), QByteArray("\x03\x00\x00\x00"
                                         "abc"
                                         "\x00\x00\x00\x00",
                                         11));

    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    for (const auto& v : values) {
        std::string s = "junk";
        ReadLStr(in, s);
        EXPECT_EQ(s, v);
    }
    std::string s;
    EXPECT_THROW(ReadLStr(in, s), EReadError); // nothing left

    struct Bad {
        QByteArray data;
    };
    const Bad bad[] = {
        {QByteArray("\x03\x00\x00", 3)}, // short length
        {QByteArray("\x05\x00\x00\x00"
                    "abc",
                    7)}, // short body
        {QByteArray("\xff\xff\xff\xff"
                    "abc",
                    7)}, // negative
        {QByteArray("\xff\xff\xff\x7f"
                    "abc",
                    7)}, // huge length in a tiny file
    };
    for (const auto& b : bad) {
        QByteArray copy = b.data;
        QBuffer buf(&copy);
        buf.open(QIODevice::ReadOnly);
        std::string r;
        EXPECT_THROW(ReadLStr(buf, r), EReadError) << b.data.toHex().constData();
    }
    QBuffer closed; // not open: every write fails
    EXPECT_THROW(WriteLStr(closed, "x"), EWriteError);
}

TEST(MyUtilsTest, NextLine) {
    auto lines = [](const std::string& text) {
        std::vector<std::string> r;
        int pos = 1;
        std::string line;
        while (pos <= static_cast<int>(text.size())) {
            NextLine(text, pos, line);
            r.push_back(line);
        }
        r.push_back("pos=" + std::to_string(pos));
        return r;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(lines("a\r\n\r\nb"), (V{"a", "", "b", "pos=8"}));
    EXPECT_EQ(lines("a\n\nb"), (V{"a", "b", "pos=6"}));
    EXPECT_EQ(lines("a\r\rb"), (V{"a", "", "b", "pos=6"}));
    EXPECT_EQ(lines(" a \rb\n"), (V{"a", "b", "pos=7"}));
}

TEST(MyUtilsTest, GetValueOfKey) {
    struct Case {
        std::string key, text, value;
    };
    const Case cases[] = {
        {" Download-Link ", "download-link=abc=1\r\nkill-link=k", "abc=1"},
        {"kill-link", "download-link=abc=1\r\nkill-link=k", "k"},
        {"MD5", "x=1\nmd5 = ABC\n", "ABC"},
        {"a", "a=first\na=second", "first"},
        {"b", "=b\nb", ""},
        {"", "=v", "v"},
        {"missing", "a=1", ""},
        {"k", "\r\n\r\nk=v\r\n", "v"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetValueOfKey(c.key, c.text), c.value) << c.key << " in " << c.text;
}

TEST(MyUtilsTest, TimeInWindow) {
    struct Case {
        double t, start, stop;
        bool in;
    };
    const Case cases[] = {
        {Hms(23, 30), Hms(22, 0), Hms(6, 0), true},
        {Hms(5, 59), Hms(22, 0), Hms(6, 0), true},
        {Hms(6, 0), Hms(22, 0), Hms(6, 0), false},
        {Hms(12, 0), Hms(22, 0), Hms(6, 0), false},
        {Hms(22, 0), Hms(22, 0), Hms(6, 0), true},
        {Hms(0, 0), Hms(22, 0), Hms(6, 0), true},
        {Hms(9, 0), Hms(9, 0), Hms(17, 0), true},
        {Hms(17, 0), Hms(9, 0), Hms(17, 0), false},
        {Hms(16, 59, 59, 999), Hms(9, 0), Hms(17, 0), true},
        {45000.0 + Hms(10, 0), Hms(9, 0), Hms(17, 0), true}, // the date part is ignored
        {Hms(10, 0), 40000.0 + Hms(9, 0), 40000.0 + Hms(17, 0), true},
        {Hms(9, 0) - 0.4 / 86400000.0, Hms(9, 0), Hms(17, 0), true}, // equal within a millisecond
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeInWindow(c.t, c.start, c.stop), c.in) << c.t << " " << c.start << " " << c.stop;
    for (double t : {0.0, Hms(5, 0), Hms(12, 0), Hms(23, 59, 59, 999)})
        for (double w : {0.0, Hms(12, 0)})
            EXPECT_FALSE(TimeInWindow(t, w, w));
}

TEST(MyUtilsTest, RandomFileNameDrawOrder) {
    // Draws: N1, N1 letters, N2, N2 letters, N3, N3 digits, extension.
    std::deque<int> draws = {2, 0, 24, 1, 2, 3, 2, 24, 23, 2, 0, 8, 7};
    auto random = [&](int n) {
        const int v = draws.front();
        draws.pop_front();
        EXPECT_LT(v, n);
        return v;
    };
    EXPECT_EQ(RandomFileName(random), "Aybcd_yx08.mp3");
    EXPECT_TRUE(draws.empty());
    std::deque<int> minimal = {0, 10, 10, 10, 0, 0, 1};
    auto random2 = [&](int) {
        const int v = minimal.front();
        minimal.pop_front();
        return v;
    };
    EXPECT_EQ(RandomFileName(random2), "Kkk.pdf");
}

TEST(MyUtilsTest, RandomFileNameShape) {
    for (int i = 0; i < 2000; ++i) {
        const std::string name = RandomFileName();
        ASSERT_EQ(std::count(name.begin(), name.end(), '.'), 1) << name;
        const std::string stem = name.substr(0, name.find('.'));
        ASSERT_GE(stem.size(), 3u) << name;
        ASSERT_LE(stem.size(), 11u) << name;
        ASSERT_TRUE(stem[0] >= 'A' && stem[0] <= 'Y') << name;
        ASSERT_EQ(stem.find_first_of("zZ9"), std::string::npos) << name;
    }
}

TEST(MyUtilsTest, SplitAt) {
    std::string before, after;
    EXPECT_TRUE(SplitAt("AB", " xabY ", before, after));
    EXPECT_EQ(before, "x");
    EXPECT_EQ(after, "Y");
    EXPECT_FALSE(SplitAt("AB", " xabY ", before, after, false, true));
    EXPECT_EQ(before, " xabY ");
    EXPECT_EQ(after, "");
    std::string text = "a:b";
    EXPECT_TRUE(SplitAt(":", text, text, after)); // out argument aliases the input
    EXPECT_EQ(text, "a");
    EXPECT_EQ(after, "b");
}

TEST(MyUtilsTest, ParseUrl) {
    struct Case {
        std::string url, protocol, host, port, path, user, password;
    };
    const Case cases[] = {
        {"ftp://joe:secret@files.example:2121/in/x.bin", "ftp", "files.example", "2121", "/in/x.bin", "joe",
         "secret"},
        {"proxy.lan:8080", "", "proxy.lan", "8080", "", "", ""},
        {"http://a@b:p@@host:1/", "http", "host", "1", "", "a@b", "p@"},
        {"http://host/", "http", "host", "", "", "", ""},
        {"host/path", "", "host", "", "/path", "", ""},
        {"user@host", "", "host", "", "", "user", ""},
    };
    for (const auto& c : cases) {
        std::string protocol = "j", host = "j", port = "j", path = "j", user = "j", password = "j";
        ParseUrl(c.url, protocol, host, port, path, user, password);
        EXPECT_EQ(protocol, c.protocol) << c.url;
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(path, c.path) << c.url;
        EXPECT_EQ(user, c.user) << c.url;
        EXPECT_EQ(password, c.password) << c.url;
    }
}

TEST(MyUtilsTest, ParseUrlWithPort) {
    struct Case {
        std::string url;
        bool ok;
        int32_t port;
    };
    const Case cases[] = {
        {"proxy.lan:8080", true, 8080},    {"proxy.lan:0", true, 0},    {"proxy.lan:65535", true, 65535},
        {"proxy.lan:65536", false, 65536}, {"proxy.lan:-1", false, -1}, {"proxy.lan", false, 77},
        {"proxy.lan:80x", false, 77},      {":8080", false, 8080},      {"proxy.lan:$50", false, 77},
    };
    for (const auto& c : cases) {
        std::string protocol, host, user, password;
        int32_t port = 77;
        EXPECT_EQ(ParseUrlWithPort(c.url, protocol, host, port, user, password), c.ok) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
    }
}

TEST(MyUtilsTest, IntegerParsing) {
    struct Case {
        std::string text;
        bool ok;
        int32_t value;
    };
    const Case cases[] = {
        {"42", true, 42},
        {"-7", true, -7},
        {"+7", true, 7},
        {"0x1F", true, 31},
        {"$ff", true, 255},
        {"0XFFFFFFFF", true, -1},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"", false, 0},
        {" 1", false, 0},
        {"1.5", false, 0},
        {"0x", false, 0},
        {"$123456789", false, 0},
        {"12a", false, 0},
    };
    for (const auto& c : cases) {
        int32_t v = 0;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(MyUtilsTest, TimesOfDay) {
    struct Case {
        std::string text;
        bool ok;
        double time;
    };
    const Case cases[] = {
        {"21:30:00", true, Hms(21, 30)},
        {"9:30:00", true, Hms(9, 30)},
        {"09:30", true, Hms(9, 30)},
        {"0:00:00", true, 0},
        {"23:59:59", true, Hms(23, 59, 59)},
        {"9:30:00 PM", true, Hms(21, 30)},
        {"12:00:00 AM", true, 0},
        {"12:15 pm", true, Hms(12, 15)},
        {"24:00:00", false, 0},
        {"9:60", false, 0},
        {"", false, 0},
        {"930", false, 0},
        {"9:30:00x", false, 0},
        {"10:00:00.250", true, Hms(10, 0, 0, 250)},
    };
    for (const auto& c : cases) {
        double t = -1;
        EXPECT_EQ(TryParseTimeOfDay(c.text, t), c.ok) << c.text;
        if (c.ok) {
            EXPECT_NEAR(t, c.time, 1e-9) << c.text;
        }
    }
    // Every written form reads back to the same second.
    for (int s = 0; s < 86400; s += 7) {
        const double t = s / 86400.0;
        double back = -1;
        ASSERT_TRUE(TryParseTimeOfDay(FormatTimeOfDay(t), back)) << FormatTimeOfDay(t);
        ASSERT_EQ(TimeOfDayMs(back), s * 1000);
    }
    EXPECT_EQ(FormatTimeOfDay(Hms(21, 30)), "21:30:00");
    EXPECT_EQ(FormatTimeOfDay(40000 + Hms(9, 5)), "9:05:00");
    EXPECT_EQ(FormatTimeOfDay(Hms(23, 59, 59, 600)), "0:00:00");
}

TEST(MyUtilsTest, DateTimeConversion) {
    const QDateTime noon(QDate(2009, 8, 11), QTime(12, 0));
    EXPECT_DOUBLE_EQ(QDateTimeToDateTime(noon), 40036.5);
    EXPECT_EQ(DateTimeToQDateTime(40036.5), noon);
    EXPECT_EQ(DateTimeToQDateTime(0).date(), QDate(1899, 12, 30));
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime back = DateTimeToQDateTime(QDateTimeToDateTime(now));
    EXPECT_LE(std::abs(back.msecsTo(now)), 1);
}

TEST(MyUtilsTest, DateTimeConversionOfCorruptValues) {
    // Stored date-times are raw doubles: any bit pattern must give an invalid value, not a
    // wrapped day count.
    for (const double corrupt :
         {1e300, -1e300, 9.3e18, -9.3e18, 2958466.0, -693594.0, std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(DateTimeToQDateTime(corrupt).isValid()) << corrupt;
    EXPECT_EQ(DateTimeToQDateTime(2958465.5), QDateTime(QDate(9999, 12, 31), QTime(12, 0)));
    EXPECT_EQ(DateTimeToQDateTime(-693593.0), QDateTime(QDate(1, 1, 1), QTime(0, 0)));
}

} // namespace
} // namespace quillo
