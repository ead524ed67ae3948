// Dates and times read in the process's time locale (LC_TIME): the forms the locale writes read
// back to the same moment, and the stored "YYYY-MM-DD HH:MM:SS" form reads in every locale.
#include "platform/mfc/ole_date_time.h"

#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Sets LC_TIME for the scope; restores the previous one after.
class ScopedTimeLocale {
public:
    explicit ScopedTimeLocale(const char* name)
    {
        const char* previous = std::setlocale(LC_TIME, nullptr);
        m_previous = previous ? previous : "C";
        m_ok = std::setlocale(LC_TIME, name) != nullptr;
    }
    ~ScopedTimeLocale() { std::setlocale(LC_TIME, m_previous.c_str()); }
    bool ok() const { return m_ok; }

private:
    std::string m_previous;
    bool m_ok = false;
};

std::string LocaleText(const char* form)
{
    struct tm fields {};
    fields.tm_year = 2024 - 1900;
    fields.tm_mon = 2; // March
    fields.tm_mday = 5;
    fields.tm_hour = 22;
    fields.tm_min = 20;
    fields.tm_sec = 33;
    fields.tm_wday = 2;
    fields.tm_yday = 64;
    char text[128] = {};
    std::strftime(text, sizeof text, form, &fields);
    return text;
}

// Returns false when the locale is not installed.
bool CheckLocale(const char* name)
{
    ScopedTimeLocale locale(name);
    if (!locale.ok()) {
        return false;
    }
    SCOPED_TRACE(name);
    for (const char* form : {"%x %X", "%c"}) {
        const std::string text = LocaleText(form);
        SCOPED_TRACE(text);
        COleDateTime time;
        EXPECT_TRUE(time.ParseUserLocaleDateTime(text.c_str()));
        EXPECT_EQ(time.GetStatus(), COleDateTime::valid);
        EXPECT_EQ(time.GetYear(), 2024);
        EXPECT_EQ(time.GetMonth(), 3);
        EXPECT_EQ(time.GetDay(), 5);
        EXPECT_EQ(time.GetHour(), 22);
        EXPECT_EQ(time.GetMinute(), 20);
        EXPECT_EQ(time.GetSecond(), 33);
    }
    COleDateTime stored;
    EXPECT_TRUE(stored.ParseUserLocaleDateTime(" 2024-03-05 22:20:33"));
    EXPECT_EQ(stored.GetDay(), 5);
    EXPECT_EQ(stored.GetSecond(), 33);
    for (const char* bad : {"", "Coffee", "2024-13-05 10:00:00", "03/05/24 10:20:33 and more"}) {
        COleDateTime time;
        EXPECT_FALSE(time.ParseUserLocaleDateTime(bad)) << bad;
        EXPECT_EQ(time.GetStatus(), COleDateTime::invalid) << bad;
    }
    return true;
}

TEST(OleDateTimeLocaleTest, TheCLocaleFormsReadBack)
{
    ASSERT_TRUE(CheckLocale("C"));
}

TEST(OleDateTimeLocaleTest, InstalledLocalesReadTheirOwnForms)
{
    // en_GB writes the day first, en_US the month first, de_DE with dots.
    std::vector<std::string> missing;
    int checked = 0;
    for (const char* name : {"en_US.UTF-8", "en_GB.UTF-8", "de_DE.UTF-8"}) {
        if (CheckLocale(name)) {
            ++checked;
        } else {
            missing.push_back(name);
        }
    }
    if (checked == 0) {
        GTEST_SKIP() << "none of en_US.UTF-8, en_GB.UTF-8, de_DE.UTF-8 is installed";
    }
}

} // namespace
