// test-label: database
#include "core/storage/sqlite.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "testing/temp_database.hpp"
#include "testing/temp_dir.hpp"

namespace quillset::sqlite {
namespace {

using quillset::testing::exec_sql;
using quillset::testing::query_integer;
using quillset::testing::query_text;

// Each test gets its own database file with one table. Its columns have no declared type, so
// SQLite applies no conversion and a value keeps the storage class it was bound with, which the
// reader tests depend on.
class SqliteWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Connection::open((dir_ / "wrapper.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                       SystemClock::instance());
        ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
        connection_.emplace(std::move(*opened));
        ASSERT_TRUE(connection_->execute_batch("CREATE TABLE t (a, b);").has_value());
    }
    Connection& db() { return *connection_; }

    // Declared before the connection, so it is destroyed after it and the database file is closed
    // by the time the directory goes.
    quillset::testing::TempDir dir_;
    std::optional<Connection> connection_;
};

TEST_F(SqliteWrapperTest, BindsEveryParameterKindPositionally) {
    const std::optional<std::string> absent;
    const std::optional<std::string> present = "x";
    const std::string owned = "owned";
    exec_sql(db(), "INSERT INTO t (a, b) VALUES (?1, ?2)", present, absent);
    // The placeholders are swapped on purpose: `owned` is ?1 and lands in b, while `true` is ?2
    // and lands in a as the integer 1.
    exec_sql(db(), "INSERT INTO t (a, b) VALUES (?2, ?1)", owned, true);
    // 4,000,000,000 is beyond a signed 32-bit integer, so it comes back intact only if it is
    // widened to 64 bits without passing through int.
    exec_sql(db(), "INSERT INTO t (a, b) VALUES (?1, ?2)", std::uint32_t{4'000'000'000U}, 2.5);

    EXPECT_EQ(query_integer(db(), "SELECT COUNT(*) FROM t WHERE a = 'x' AND b IS NULL"), 1);
    EXPECT_EQ(query_integer(db(), "SELECT COUNT(*) FROM t WHERE a = 1 AND b = 'owned'"), 1);
    EXPECT_EQ(query_integer(db(), "SELECT a FROM t WHERE b = 2.5"), 4'000'000'000LL);
    // A quote inside a value is data, never SQL.
    exec_sql(db(), "INSERT INTO t (a) VALUES (?1)", "'); DROP TABLE t; --");
    EXPECT_EQ(query_text(db(), "SELECT a FROM t WHERE a LIKE '%DROP%'"), "'); DROP TABLE t; --");
}

TEST_F(SqliteWrapperTest, WrongParameterCountAndBadSqlAreDatabaseErrors) {
    // This SQL compiles; the call fails at binding, with one value for two parameters. The missing
    // table further down fails earlier, while compiling.
    auto missing = db().execute("INSERT INTO t (a, b) VALUES (?1, ?2)", 1);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, ErrorCode::DatabaseError);
    EXPECT_EQ(missing.error().message, "SQLite operation failed");

    auto bad = db().execute("INSERT INTO nowhere VALUES (1)");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, ErrorCode::DatabaseError);
    // The message is the same general text for the failure above, so SQLite's own words are looked
    // for in the details.
    EXPECT_EQ(bad.error().details, "no such table: nowhere");

    // One statement per prepare: a second one is refused rather than dropped.
    EXPECT_FALSE(db().prepare("SELECT 1; DELETE FROM t").has_value());
}

TEST_F(SqliteWrapperTest, StrictReadersFailOnWrongStorageClassTolerantReadersFallBack) {
    // The three rows cover the classes in turn: NULL with an integer, text with a negative
    // integer, and a blob with 2^32.
    exec_sql(db(), "INSERT INTO t (a, b) VALUES (NULL, 7)");
    exec_sql(db(), "INSERT INTO t (a, b) VALUES ('text', -1)");
    exec_sql(db(), "INSERT INTO t (a, b) VALUES (x'ff', 4294967296)");
    auto statement = db().prepare("SELECT a, b FROM t ORDER BY rowid");
    ASSERT_TRUE(statement.has_value());
    ASSERT_TRUE(statement->bind().has_value());

    ASSERT_EQ(statement->step(), Result<bool>(true));
    Row row = statement->row();
    ASSERT_FALSE(row.text(0).has_value());
    EXPECT_EQ(row.text(0).error().details, "Invalid column type Null at index: 0, name: a");
    EXPECT_EQ(row.optional_text(0), Result<std::optional<std::string>>(std::nullopt));
    // Column b holds the integer 7. It must not be turned into "7", and being optional excuses
    // only NULL, not another class.
    EXPECT_FALSE(row.text(1).has_value());
    EXPECT_FALSE(row.optional_text(1).has_value());
    EXPECT_EQ(row.text_or_none(1), std::nullopt);
    EXPECT_EQ(row.flag(1), Result<bool>(true));
    EXPECT_EQ(row.integer_or_none(0), std::nullopt);

    ASSERT_EQ(statement->step(), Result<bool>(true));
    row = statement->row();
    EXPECT_EQ(row.text(0), Result<std::string>("text"));
    EXPECT_FALSE(row.integer(0).has_value());
    EXPECT_FALSE(row.optional_integer(0).has_value());
    // -1 is a proper INTEGER, so `integer` accepts it below, but it lies under the unsigned range.
    EXPECT_FALSE(row.unsigned32(1).has_value());
    EXPECT_EQ(row.integer(1), Result<std::int64_t>(-1));

    ASSERT_EQ(statement->step(), Result<bool>(true));
    row = statement->row();
    EXPECT_FALSE(row.text(0).has_value());  // a blob is not text
    EXPECT_EQ(row.text_or_none(0), std::nullopt);
    // 4294967296 is one more than the largest 32-bit unsigned value.
    auto out_of_range = row.unsigned32(1);
    ASSERT_FALSE(out_of_range.has_value());
    EXPECT_EQ(out_of_range.error().details, "Integer 4294967296 is out of range at index 1");

    EXPECT_EQ(statement->step(), Result<bool>(false));
}

TEST_F(SqliteWrapperTest, TextThatIsNotUtf8FailsStrictReads) {
    // The byte c3 opens a two-byte UTF-8 sequence, but 28 cannot continue one. The cast keeps the
    // bytes and only marks them as text, so the storage class check passes and the encoding check
    // has to catch it.
    exec_sql(db(), "INSERT INTO t (a) VALUES (CAST(x'c328' AS TEXT))");
    auto statement = db().prepare("SELECT a FROM t");
    ASSERT_TRUE(statement.has_value());
    auto read = statement->query_all([](const Row& row) { return row.text(0); });
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code, ErrorCode::DatabaseError);
}

TEST_F(SqliteWrapperTest, QueryAllStopsAtTheFirstRowThatFailsToMap) {
    exec_sql(db(), "INSERT INTO t (a) VALUES ('one'), (2), ('three')");
    auto statement = db().prepare("SELECT a FROM t ORDER BY rowid");
    ASSERT_TRUE(statement.has_value());
    // The integer 2 in the second row ends this call with the statement still in mid-result. The
    // next `query_all` works on the same statement because binding resets it, so it starts from
    // 'one' again.
    EXPECT_FALSE(statement->query_all([](const Row& row) { return row.text(0); }).has_value());
    // The return type is spelled out because `query_all` needs a Result from its mapper, while
    // `value_or` gives a plain string.
    auto tolerant = statement->query_all(
        [](const Row& row) -> Result<std::string> { return row.text_or_none(0).value_or("?"); });
    ASSERT_TRUE(tolerant.has_value());
    EXPECT_EQ(*tolerant, (std::vector<std::string>{"one", "?", "three"}));
}

TEST_F(SqliteWrapperTest, CachedStatementsAreReusedAndSurviveEviction) {
    for (int round = 0; round < 3; ++round) {
        // More distinct texts than the cache holds, each run several times.
        for (int i = 0; i < 20; ++i) {
            // The number is part of the SQL text, so each `i` has its own cache key. With 20 texts
            // taken in turn and 16 places, a text has been evicted by the time its next round
            // comes, and must then compile and run again correctly.
            const std::string sql = "INSERT INTO t (a, b) VALUES (?1, " + std::to_string(i) + ")";
            ASSERT_TRUE(db().execute(sql, round).has_value());
        }
    }
    // Three rounds of 20 inserts give 60 rows, 20 for each value of `round`.
    EXPECT_EQ(query_integer(db(), "SELECT COUNT(*) FROM t"), 60);
    // A cached statement handed out twice at once gets a second, separate compile.
    auto first = db().prepare_cached("SELECT COUNT(*) FROM t WHERE a = ?1");
    auto second = db().prepare_cached("SELECT COUNT(*) FROM t WHERE a = ?1");
    ASSERT_TRUE(first.has_value() && second.has_value());
    auto count = [](const Row& row) { return row.integer(0); };
    // The two statements are bound to different values, 0 and 2, while both are alive. Each finds
    // the 20 rows of its round.
    EXPECT_EQ(first->query_first(count, 0)->value(), 20);
    EXPECT_EQ(second->query_first(count, 2)->value(), 20);
}

TEST_F(SqliteWrapperTest, TransactionRollsBackUnlessCommittedAndNestsAsSavepoint) {
    {
        // The transaction is left without a commit, so the end of this block is what undoes the
        // insert.
        auto tx = Transaction::begin(db());
        ASSERT_TRUE(tx.has_value());
        exec_sql(db(), "INSERT INTO t (a) VALUES ('dropped')");
    }
    EXPECT_FALSE(db().in_transaction());
    EXPECT_EQ(query_integer(db(), "SELECT COUNT(*) FROM t"), 0);

    auto outer = Transaction::begin(db());
    ASSERT_TRUE(outer.has_value());
    exec_sql(db(), "INSERT INTO t (a) VALUES ('kept')");
    {
        auto inner = Transaction::begin(db());
        ASSERT_TRUE(inner.has_value());
        exec_sql(db(), "INSERT INTO t (a) VALUES ('inner')");
        // Ends the savepoint at once; the destructor that follows finds the transaction inactive
        // and leaves the outer one alone.
        inner->rollback();
    }
    // Undoing the inner level must not close the outer transaction, which still holds 'kept'
    // uncommitted.
    EXPECT_TRUE(db().in_transaction());
    ASSERT_TRUE(outer->commit().has_value());
    EXPECT_FALSE(db().in_transaction());
    EXPECT_EQ(query_text(db(), "SELECT group_concat(a) FROM t"), "kept");
}

}  // namespace
}  // namespace quillset::sqlite
