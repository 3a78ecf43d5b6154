#include "ui/LocalSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace quillo;

namespace {

TEST(SystemProxy, ReadsTheProxyTextOfTheSession) {
    struct TCase {
        const char* Text;
        TSystemProxy Proxy;
    };
    const TCase Cases[] = {
        {"proxy.lan:3128", {"proxy.lan", 3128, "", "", 1}},
        {"  proxy.lan:3128  ", {"proxy.lan", 3128, "", "", 1}},
        {"proxy.lan", {"proxy.lan", 80, "", "", 1}},
        {"proxy.lan:abc", {"proxy.lan", 80, "", "", 1}},
        {"proxy.lan:70000", {"proxy.lan", 80, "", "", 1}},
        {"http://proxy.lan:8080/", {"proxy.lan", 8080, "", "", 1}},
        {"HTTP://proxy.lan:8080", {"proxy.lan", 8080, "", "", 1}},
        {"https://proxy.lan", {"proxy.lan", 80, "", "", 1}},
        {"http://me:s%40cret+x@proxy.lan:3128", {"proxy.lan", 3128, "me", "s@cret+x", 1}},
        {"http://me@proxy.lan:3128", {"proxy.lan", 3128, "me", "", 1}},
        {"http://me:bad%zz@proxy.lan:3128", {"proxy.lan", 3128, "me", "bad%zz", 1}},
        {"socks5://127.0.0.1:1080", {"127.0.0.1", 1080, "", "", 4}},
        {"socks5h://gw", {"gw", 1080, "", "", 4}},
        {"socks4://gw:9050", {"gw", 9050, "", "", 2}},
        {"socks4a://gw:9050", {"gw", 9050, "", "", 3}},
        {"http=proxy.lan:3128;https=other:443", {"proxy.lan", 3128, "", "", 1}},
        {"HTTP=proxy.lan:3128", {"proxy.lan", 3128, "", "", 1}},
        {"ftp=ftp.lan:21;http= proxy.lan:81 ;https=x:1", {"proxy.lan", 81, "", "", 1}},
        {"[::1]:3128", {"[::1]", 3128, "", "", 1}},
        {"http://[fe80::1]/", {"[fe80::1]", 80, "", "", 1}},
        {"", {}},
        {"   ", {}},
        {":3128", {}},
        {"http://", {}},
    };
    for (const TCase& Case : Cases)
        EXPECT_EQ(ParseSystemProxy(Case.Text), Case.Proxy) << Case.Text;
}

TEST(SystemProxy, TakesTheFirstVariableThatIsSet) {
    struct TCase {
        std::map<std::string, std::string> Env;
        const char* Host;
    };
    const TCase Cases[] = {
        {{}, ""},
        {{{"http_proxy", "a:1"}, {"HTTP_PROXY", "b:1"}, {"all_proxy", "c:1"}}, "a"},
        {{{"http_proxy", "  "}, {"HTTP_PROXY", "b:1"}, {"all_proxy", "c:1"}}, "b"},
        {{{"all_proxy", "c:1"}, {"ALL_PROXY", "d:1"}}, "c"},
        {{{"ALL_PROXY", "d:1"}}, "d"},
        {{{"https_proxy", "e:1"}, {"no_proxy", "f"}}, ""},
    };
    for (const TCase& Case : Cases) {
        const auto GetEnv = [&Case](const char* Name) -> const char* {
            auto It = Case.Env.find(Name);
            return It == Case.Env.end() ? nullptr : It->second.c_str();
        };
        EXPECT_EQ(SystemProxy(GetEnv).Host, Case.Host);
    }
}

TEST(LocalAddresses, ListsTheLoopbackInterfaceOnce) {
    const std::vector<std::string> Addresses = LocalIPv4Addresses();
    EXPECT_EQ(std::count(Addresses.begin(), Addresses.end(), "127.0.0.1"), 1);
    for (const std::string& Address : Addresses)
        EXPECT_EQ(std::count(Addresses.begin(), Addresses.end(), Address), 1) << Address;
}

} // namespace
