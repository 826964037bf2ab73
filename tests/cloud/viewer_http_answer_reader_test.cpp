/*
 * Checks an incremental HTTP answer parser against raw bytes as they would come from a connection.
 * A test builds a reader with a body limit, feeds it bytes whole or in slices, calls close() where
 * the connection is to end, and then looks at the state. The outcome has to be the same however
 * the bytes are cut, so the tables hold wire bytes with the expected state, and the loops choose
 * the cuts. Another test covers the headers and the bytes that follow a finished answer.
 */
#include "cloud/viewer_http_answer_reader.h"

#include <gtest/gtest.h>

namespace {

using State = ViewerHttpAnswerReader::State;

// One table row. status and body are compared for State::complete alone; the other rows carry 0
// and an empty body as fillers.
struct AnswerCase
{
    const char *name;
    QByteArray wire;
    bool closedAfter; // the connection closes after the bytes
    State state;
    int status;
    QByteArray body;
};

// Feeds the answer whole and again in slices of every size from one to seven bytes.
TEST(ViewerHttpAnswerReaderTest, ReadsAnswersWhateverSlicesTheyArriveIn)
{
    // Body limit in bytes. The oversized rows pass it by one: a declared length of 65, 65 bytes
    // sent without a length, and chunks of hex 20 and 21, which is 32 + 33 = 65. The last is
    // refused at the second size line, before a byte of that chunk has come.
    const qint64 limit = 64;
    // Chunk sizes are hexadecimal: in the row with an extension, A covers the ten bytes
    // "bcdefgh"}, and in the row closed in a chunk, 10 announces 16 bytes of which four arrive. A
    // 200 answer with neither a length nor chunked coding runs to the close, so close() completes
    // it and not its last byte. Sixteen interim answers may precede the final one; a seventeenth
    // makes the answer malformed. LF alone may end a line, a lone CR may not, and a folded line
    // needs a header before it.
    const std::vector<AnswerCase> cases = {
        { "success with JSON",
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 13\r\n\r\n{\"Key\":\"a/b\"}", false,
            State::complete, 200, R"({"Key":"a/b"})" },
        { "storage error with JSON",
            "HTTP/1.1 400 Bad Request\r\ncontent-length: 27\r\n\r\n{\"statusCode\":\"409\",\"x\":1}\n", false,
            State::complete, 400, "{\"statusCode\":\"409\",\"x\":1}\n" },
        { "server error", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 2\r\n\r\n{}", false, State::complete,
            503, "{}" },
        { "interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n[]",
            false, State::complete, 201, "[]" },
        { "chunked with an extension and a trailer",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\n{\"a\":\r\nA\r\n\"bcdefgh\"}\r\n0\r\n"
            "X-Trailer: 1\r\n\r\n",
            false, State::complete, 200, R"({"a":"bcdefgh"})" },
        { "no content", "HTTP/1.1 204 No Content\r\n\r\n", false, State::complete, 204, "" },
        { "read to the close", "HTTP/1.0 200 OK\r\n\r\n{\"open\":true}", true, State::complete, 200,
            R"({"open":true})" },
        { "closed in the body", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{\"cut\":", true, State::cut, 0, "" },
        { "closed in the head", "HTTP/1.1 200 OK\r\nContent-Len", true, State::cut, 0, "" },
        { "closed in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{\"a\"", true, State::cut,
            0, "" },
        { "declared body over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 65\r\n\r\n", false, State::tooLarge, 0,
            "" },
        { "chunks over the limit",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + QByteArray(32, 'x') + "\r\n21\r\n", false,
            State::tooLarge, 0, "" },
        { "body to the close over the limit", "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(65, 'x'), false,
            State::tooLarge, 0, "" },
        { "not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, State::malformed, 0, "" },
        { "status out of range", "HTTP/1.1 999 Odd\r\nContent-Length: 0\r\n\r\n", false, State::malformed, 0, "" },
        { "header without a colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, State::malformed, 0, "" },
        { "two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false,
            State::malformed, 0, "" },
        { "bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, State::malformed, 0,
            "" },
        { "chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", false,
            State::malformed, 0, "" },
        { "unknown transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", false, State::malformed,
            0, "" },
        { "lines ending in LF alone", "HTTP/1.1 200 OK\nContent-Length: 2\n\n{}", false, State::complete, 200, "{}" },
        { "an empty line in CRLF after LF lines", "HTTP/1.1 200 OK\nContent-Length: 2\n\r\n{}", false,
            State::complete, 200, "{}" },
        { "chunked, every line ending in LF alone",
            "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n5;x=1\n{\"a\":\nA\n\"bcdefgh\"}\n0\nX-Trailer: 1\n\n", false,
            State::complete, 200, R"({"a":"bcdefgh"})" },
        { "chunked, CRLF and LF mixed", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\n{}\r\n0\r\n\n", false,
            State::complete, 200, "{}" },
        { "a lone CR after chunk data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r0\r\n\r\n", false,
            State::malformed, 0, "" },
        { "a folded header line", "HTTP/1.1 200 OK\r\nX-A: 1\r\n 2\r\nContent-Length: 2\r\n\r\n{}", false,
            State::complete, 200, "{}" },
        { "a folded line before any header", "HTTP/1.1 200 OK\r\n 2\r\n\r\n", false, State::malformed, 0, "" },
        { "sixteen interim answers", QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(16)
                + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
            false, State::complete, 200, "" },
        { "seventeen interim answers", QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(17)
                + "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
            false, State::malformed, 0, "" },
    };
    for (const AnswerCase &answer : cases) {
        // Slice 0 stands for the whole answer in one call, since a step of 0 in the loop below
        // would not advance.
        for (int slice = 0; slice <= 7; ++slice) {
            SCOPED_TRACE(std::string(answer.name) + ", slices of " + std::to_string(slice));
            // Each cut needs a new reader: once an answer is complete, a reader ignores further
            // bytes.
            ViewerHttpAnswerReader reader(limit);
            if (slice == 0) {
                reader.feed(answer.wire);
            } else {
                // The last slice is shortened to what is left, because sliced() requires its range
                // to lie inside the view. For 10 bytes and slices of 4 the lengths are 4, 4 and 2.
                for (qsizetype at = 0; at < answer.wire.size(); at += slice)
                    reader.feed(QByteArrayView(answer.wire).sliced(at, std::min<qsizetype>(slice, answer.wire.size() - at)));
            }
            // Rows without a close must reach their state from the bytes alone. The rows closed
            // early need this call to tell a cut answer from one still under way.
            if (answer.closedAfter)
                reader.close();
            // A mismatch ends the test here, so status and body are not compared in the wrong
            // state.
            ASSERT_EQ(reader.state(), answer.state);
            if (answer.state == State::complete) {
                EXPECT_EQ(reader.status(), answer.status);
                EXPECT_EQ(reader.body(), answer.body);
            }
        }
    }
}

TEST(ViewerHttpAnswerReaderTest, KeepsTheHeadersAndIgnoresBytesAfterTheAnswer)
{
    ViewerHttpAnswerReader reader(1024);
    // Adjacent literals join into one byte string, so the second head reaches the reader in the
    // same feed as the end of the first body.
    reader.feed("HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nX-Id:  7 \r\nContent-Length: 2\r\n\r\n{}"
                "HTTP/1.1 500 Later\r\n\r\n");
    // Closing after completion must not turn the answer into a cut one.
    reader.close();
    ASSERT_EQ(reader.state(), State::complete);
    EXPECT_EQ(reader.status(), 201);
    EXPECT_EQ(reader.body(), "{}");
    // Headers keep their order and the case of their names, and the blanks around 7 are stripped
    // from its value.
    const QList<QPair<QByteArray, QByteArray>> expected
        = { { "Content-Type", "application/json" }, { "X-Id", "7" }, { "Content-Length", "2" } };
    EXPECT_EQ(reader.headers(), expected);
}

} // namespace

// The bounds of the head, the chunk-size line and the trailers hold at their edges the same for
// the answer whole, byte by byte and in slices that end inside the line break.
TEST(ViewerHttpAnswerReaderTest, BoundsALineTheSameWholeAndInPieces)
{
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // length counts the line without its break: the four bytes of 2;x= plus filler. The leading 2
    // is the chunk size and matches the {} that follows in the table.
    const auto sizeLine = [](qsizetype length) { return "2;x=" + QByteArray(length - 4, 'e') + "\r\n"; };
    const auto sizeLineLf = [](qsizetype length) { return "2;x=" + QByteArray(length - 4, 'e') + "\n"; };
    // The 20 bytes of first count towards length, the line breaks at the end do not.
    // withHead(65536) therefore has 65516 filler bytes.
    const auto withHead = [](qsizetype length) {
        const QByteArray first = "HTTP/1.1 200 OK\r\nX: ";
        return first + QByteArray(length - first.size(), 'h') + "\r\n\r\n";
    };
    struct Case
    {
        const char *name;
        QByteArray wire;
        State state;
    };
    // Rows sit on both sides of a bound: 1024 and 1025 for the chunk-size line, 65536 and 65537
    // for the head and the trailers. A trailer line starts with three bytes, so 65536 - 3 filler
    // bytes meet the bound and 65536 - 2 pass it by one. The largest accepted head ends in
    // reading, as it names no length and the connection has not closed.
    const std::vector<Case> cases = {
        { "chunk-size line with a 2 KB extension", chunked + sizeLine(2048) + "{}\r\n0\r\n\r\n", State::malformed },
        { "chunk-size line of 1025 bytes", chunked + sizeLine(1025) + "{}\r\n0\r\n\r\n", State::malformed },
        { "chunk-size line of 1024 bytes", chunked + sizeLine(1024) + "{}\r\n0\r\n\r\n", State::complete },
        { "chunk-size line of 1025 bytes ending in LF", chunked + sizeLineLf(1025) + "{}\n0\n\n", State::malformed },
        { "chunk-size line of 1024 bytes ending in LF", chunked + sizeLineLf(1024) + "{}\n0\n\n", State::complete },
        { "head of 64 KiB", withHead(64 * 1024), State::reading },
        { "head over 64 KiB", withHead(64 * 1024 + 1), State::malformed },
        { "trailers of 64 KiB", chunked + "0\r\nX: " + QByteArray(64 * 1024 - 3, 't') + "\r\n\r\n", State::complete },
        { "trailers of 64 KiB ending in LF", chunked + "0\nX: " + QByteArray(64 * 1024 - 3, 't') + "\n\n",
            State::complete },
        { "trailers over 64 KiB ending in LF", chunked + "0\nX: " + QByteArray(64 * 1024 - 2, 't') + "\n\n",
            State::malformed },
        { "trailers over 64 KiB", chunked + "0\r\nX: " + QByteArray(64 * 1024 - 2, 't') + "\r\n\r\n",
            State::malformed },
    };
    for (const Case &item : cases) {
        ViewerHttpAnswerReader whole(1024);
        const State wholeState = whole.feed(item.wire);
        EXPECT_EQ(wholeState, item.state) << item.name;
        // Size 1 parts every CRLF. The pieces are compared with the whole run and not with the
        // table, so a difference caused by the cutting shows up by itself.
        for (const qsizetype slice : { qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(1023) }) {
            ViewerHttpAnswerReader pieces(1024);
            for (qsizetype at = 0; at < item.wire.size(); at += slice)
                pieces.feed(QByteArrayView(item.wire).sliced(at, std::min<qsizetype>(slice, item.wire.size() - at)));
            EXPECT_EQ(pieces.state(), wholeState) << item.name << ", slices of " << slice;
        }
    }
}
