// The host's settings table against the code that parses the sections: a section without a
// line gives every key its table default, and the keys are the ones the table names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "host_balancer.h"
#include "host_recipient_map.h"
#include "metrics_settings.h"
#include "console_settings.h"
#include "host_setting_table.h"
#include "mail_services.h"
#include "mail_user_sources.h"

namespace host {
namespace {

std::string default_of(std::string_view section, std::string_view key) {
    const HostSettingRow *row = host_setting_row(section, key);
    EXPECT_NE(row, nullptr) << section << " " << key;
    return row ? std::string(row->default_value) : std::string();
}

TEST(HostSettingTable, ParsersStartFromTheTablesDefaults) {
    char name[] = "/tmp/host_table_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string ini = std::string(name);
    ASSERT_EQ(write(fd, "[GENERAL]\nMYNAME: pop.test\n", 27), 27);
    close(fd);

    ConsoleSettings console;
    std::string error;
    ASSERT_TRUE(console_settings(ini, console, error)) << error;
    EXPECT_EQ(std::to_string(console.port), default_of("Console", "Port"));
    EXPECT_EQ(console.interface, default_of("Console", "Interface"));
    EXPECT_EQ(console.certificate, default_of("Console", "Certificate"));
    EXPECT_EQ(std::to_string(console.timeout_seconds), default_of("Console", "Timeout"));

    const QueueSettings queue{};
    EXPECT_EQ(queue.sendmail, default_of("Queue", "Sendmail"));
    EXPECT_EQ(queue.remote ? "Y" : "N", default_of("Queue", "Remote"));
    EXPECT_EQ(std::to_string(queue.retry_seconds), default_of("Queue", "Retry"));
    EXPECT_EQ(std::to_string(queue.retry_max_seconds), default_of("Queue", "Retry_Max"));
    EXPECT_EQ(std::to_string(queue.lifetime_seconds), default_of("Queue", "Lifetime"));
    EXPECT_EQ(std::to_string(queue.sendmail_timeout_seconds), default_of("Queue", "Sendmail_Timeout"));

    EXPECT_EQ(std::to_string(BalancerConfig{}.timeout_seconds), default_of("Host", "Proxy_Timeout"));

    const MetricsSettings metrics{};
    EXPECT_EQ(std::to_string(metrics.port), default_of("Metrics", "Port"));
    EXPECT_EQ(metrics.interface, default_of("Metrics", "Interface"));

    const RecipientMapSettings map{};
    ASSERT_EQ(map.clients.size(), 1u);
    EXPECT_EQ(map.clients[0], default_of("Recipients", "Clients"));
    EXPECT_EQ(map.socket, default_of("Recipients", "Socket"));
    EXPECT_EQ(map.delimiters, default_of("Recipients", "Delimiter"));

    const UserSourceSettings users{};
    ASSERT_EQ(users.sources.size(), 1u);
    EXPECT_EQ(user_source_name(users.sources[0]), default_of("Users", "Sources"));
    EXPECT_EQ(std::to_string(users.cache_seconds), default_of("Users", "Cache_Seconds"));
    const LdapSettings &l = users.ldap;
    EXPECT_EQ(l.scope, default_of("LDAP", "Scope"));
    EXPECT_EQ(l.filter, default_of("LDAP", "Filter"));
    EXPECT_EQ(l.address_filter, default_of("LDAP", "Address_Filter"));
    EXPECT_EQ(l.compare ? "compare" : "bind", default_of("LDAP", "Auth"));
    EXPECT_EQ(l.start_tls ? "yes" : "no", default_of("LDAP", "StartTLS"));
    EXPECT_EQ(l.login_attribute, default_of("LDAP", "Login_Attribute"));
    EXPECT_EQ(l.mailbox_attribute, default_of("LDAP", "Mailbox_Attribute"));
    EXPECT_EQ(l.mail_attribute, default_of("LDAP", "Mail_Attribute"));
    EXPECT_EQ(std::to_string(l.timeout_seconds), default_of("LDAP", "Timeout"));
    EXPECT_EQ(std::to_string(l.pool_size), default_of("LDAP", "Pool_Size"));
    EXPECT_EQ(users.pam.service, default_of("PAM", "Service"));
    EXPECT_EQ(std::to_string(users.pam.minimum_uid), default_of("PAM", "Minimum_UID"));
    std::remove(name);
}

TEST(HostSettingTable, KeysAreFoundInAnyCaseAndOnlyInTheirSection) {
    EXPECT_EQ(host_setting_row("console", "TIMEOUT"), &host_key("Console", "Timeout"));
    EXPECT_EQ(host_setting_row("Queue", "Timeout"), nullptr);
    EXPECT_EQ(host_setting_row("Host", "Port"), nullptr);
    for (size_t i = 0; i < kHostSettingCount; ++i) {
        const HostSettingRow &row = kHostSettingRows[i];
        EXPECT_EQ(host_setting_row(row.section, row.key), &row) << row.key << " given twice";
        EXPECT_FALSE(row.meaning.empty()) << row.key;
        if (row.kind == HostKind::Number) {
            EXPECT_LE(row.low, row.high) << row.key;
        }
    }
}

} // namespace
} // namespace host
