#include "record/Ledger.h"
#include "record/LedgerTime.h"

#include <gtest/gtest.h>

namespace tavisk {
namespace {

TEST(LedgerTime, WhatIsTypedReadsAsUtc)
{
    struct time_case {
        const char* typed;
        const char* read; // as UtcText writes it; nullptr: refused
    };
    const time_case cases[] = {
        {"2026-12-14", "2026-12-14T00:00:00.000Z"},
        {"2026-12-14T09:53", "2026-12-14T09:53:00.000Z"},
        {"2026-12-14 09:53:45", "2026-12-14T09:53:45.000Z"},
        {"2026-12-14T09:53:45.120Z", "2026-12-14T09:53:45.120Z"},
        {"2024-02-29", "2024-02-29T00:00:00.000Z"},
        {"2026-02-29", nullptr},
        {"2026-13-01", nullptr},
        {"2026-12-14T24:00", nullptr},
        {"2026-12-14T09:60", nullptr},
        {"2026-12-14T09", nullptr},
        {"2026-12-14T09:53:45.1", nullptr},
        {"14.12.2026", nullptr},
        {"yesterday", nullptr},
        {"", nullptr},
        {"2026-12-14x", nullptr},
    };
    for (const time_case& c : cases) {
        const std::optional<ledger_time> read = ParseUtcText(c.typed);
        if (c.read == nullptr) {
            EXPECT_FALSE(read) << c.typed;
            continue;
        }
        ASSERT_TRUE(read) << c.typed;
        EXPECT_EQ(UtcText(*read), c.read) << c.typed;
    }
}

TEST(LedgerLocation, APasswordIsNeverShown)
{
    struct location_case {
        const char* given;
        const char* shown;
    };
    const location_case cases[] = {
        {"postgresql://desk:s3cret@db.shop/ledger", "postgresql://desk:***@db.shop/ledger"},
        {"postgres://desk:p@ss:w@rd@db.shop:5433/ledger", "postgres://desk:***@db.shop:5433/ledger"},
        {"postgresql://desk@db.shop/ledger", "postgresql://desk@db.shop/ledger"},
        {"postgresql://db.shop:5432/ledger?sslmode=require&password=s3cret",
         "postgresql://db.shop:5432/ledger?sslmode=require&password=***"},
        {"postgresql://desk:s3cret@db.shop", "postgresql://desk:***@db.shop"},
        {"/home/desk/ledger:s3cret@x.sqlite3", "/home/desk/ledger:s3cret@x.sqlite3"},
    };
    for (const location_case& c : cases)
        EXPECT_EQ(RedactedLedgerLocation(c.given), c.shown) << c.given;
}

} // namespace
} // namespace tavisk
