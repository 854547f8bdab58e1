// A temporary SQLite file with two sessions on it and query datasets made on
// either, for tests that drive the dataset only through its public surface.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <strings.h>
#include <vector>

#include "LmrBasDS/LmrBasDS.h"
#include "drivers/sqlite/SqliteDataset.h"
#include "drivers/sqlite/SqliteSession.h"

class BlackboxDb : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lmr-bb-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Folder = pattern;
        A = NewSession();
        // Readers and a writer side by side, as two users of one file have them.
        RunOn(*A, "pragma journal_mode=wal");
        B = NewSession();
    }
    void TearDown() override {
        Datasets.clear();
        A.reset();
        B.reset();
        std::filesystem::remove_all(Folder);
    }

    std::unique_ptr<TSqliteSession> NewSession() {
        auto s = std::make_unique<TSqliteSession>();
        s->SetDatabaseName((Folder / "bb.db").string());
        s->SetCreateIfMissing(true);
        // A lock held by the other session fails at once instead of waiting.
        s->SetBusyTimeout(0);
        s->Open();
        return s;
    }

    static void RunOn(TSqliteSession& s, const std::string& sql) {
        ASSERT_EQ(s.Execute(sql), 0) << sql << ": " << s.LastError();
    }
    void Run(const std::string& sql) { RunOn(*A, sql); }

    // A dataset on session s (A when null); writable datasets are not read-only.
    TSqliteQuery* Query(const std::string& sql, bool writable = false, TSqliteSession* s = nullptr,
                        bool syncInserts = false) {
        Datasets.push_back(std::make_unique<TSqliteQuery>());
        TSqliteQuery* q = Datasets.back().get();
        q->SetSession(s ? s : A.get());
        q->SQL()->SetText(sql);
        if (writable) q->SetReadOnly(false);
        if (syncInserts) q->SetSyncInserts(true);
        return q;
    }

    // Every row of sql as text, fields separated by "|", nulls as "<null>";
    // read through a dataset of its own on a third session, so that nothing
    // cached by A or B can answer. Opening errors propagate (the test fails).
    // The driver's hidden key field is left out.
    std::vector<std::string> Rows(const std::string& sql) {
        auto s = NewSession();
        std::vector<std::string> rows;
        {
            TSqliteQuery q;
            q.SetSession(s.get());
            q.SQL()->SetText(sql);
            q.Open();
            for (; !q.Eof(); q.Next()) {
                std::string row;
                for (int32_t i = 0; i < q.FieldCount(); ++i) {
                    host::TField* f = q.Fields()->Fields(i);
                    if (i == q.FieldCount() - 1 && strcasecmp(f->FieldName().c_str(), "rowid") == 0) break;
                    if (i) row += "|";
                    row += f->IsNull() ? std::string("<null>") : f->AsString();
                }
                rows.push_back(row);
            }
            q.Close();
        }
        return rows;
    }
    // The whole content of a table in one text, the rowid included, for
    // byte-for-byte comparisons before and after a failed write.
    std::string Dump(const std::string& table, const std::string& order = "rowid") {
        std::string all;
        for (const std::string& r :
             Rows("select " + order + " as bb_order, * from " + table + " order by " + order))
            all += r + "\n";
        return all;
    }

    std::filesystem::path Folder;
    std::unique_ptr<TSqliteSession> A;
    std::unique_ptr<TSqliteSession> B;
    std::vector<std::unique_ptr<TSqliteQuery>> Datasets;
};
