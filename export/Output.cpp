/*
 * Buffers bytes on both sides of a file: ByteWriter collects output, LineReader cuts input into
 * lines. WrittenFile owns the output file and the writer over it; its close() flushes first and
 * discards the file when that fails, and closeOutput turns the outcome into a message. The
 * line-reading methods share readUpTo, which pulls bytes through peek() and is told how many
 * characters to keep and how many bytes to take.
 */
#include "export/Output.h"

#include <limits>

#include "platform/TextEscape.h"

namespace mv {

void ByteWriter::put(const Text& text) {
    for (unsigned char c : text) put(c);
}

void ByteWriter::line(const Text& text) {
    put(text);
    put(0x0D);
    put(0x0A);
}

bool ByteWriter::flush() {
    if (used_ > 0 && ok_) ok_ = file_.write(buffer_.data(), used_);
    // Reset even after a failure, because put() stores at used_ right after flushing a full buffer
    // and would otherwise write past its end.
    used_ = 0;
    return ok_;
}

WrittenFile::WrittenFile(Files& files, const std::string& path)
    : file_(files.create(path, refusal_)) {
    // The writer exists only when the file does, so out() may be used only once created() is true.
    if (file_) writer_ = std::make_unique<ByteWriter>(*file_);
}

std::string reasonPart(const std::string& reason) {
    return reason.empty() ? std::string() : " (" + shownText(reason) + ")";
}

bool WrittenFile::close() {
    if (!file_ || closed_) return false;
    if (!writer_->flush()) {
        discard();
        return false;
    }
    // Set before the close is tried, so a discard() after a failed close does nothing.
    closed_ = true;
    published_ = file_->close();
    return published_;
}

void WrittenFile::discard() {
    if (!file_ || closed_) return;
    closed_ = true;
    file_->discard();
}

ResultText closeOutput(WrittenFile& file, const Text& shownName, const ResultText& result) {
    if (file.close()) return result;
    file.discard();
    return "Couldn't write the file: " + shownName + " !";
}

int LineReader::peek() {
    if (ended_) return -1;
    if (used_ == held_) {
        ReadResult r = file_.read(buffer_.data(), buffer_.size());
        used_ = 0;
        held_ = r.count;
        if (r.error) failed_ = true;
        if (r.error || held_ == 0) {
            ended_ = true;
            return -1;
        }
    }
    // The 0x1A is not consumed; ended_ makes every later call return -1.
    if (buffer_[used_] == 0x1A) {
        ended_ = true;
        return -1;
    }
    return buffer_[used_];
}

bool LineReader::atEnd() {
    return peek() < 0;
}

Text LineReader::readLine() {
    return readUpTo(kMaxTextLength, std::numeric_limits<std::size_t>::max()).text;
}

std::optional<Text> LineReader::readLineOfAtMost(std::size_t limit) {
    // Characters, a CR and the LF: a line that goes on past them is longer.
    Piece piece = readUpTo(limit + 1, limit + 2);
    // With limit 3, "abc" CR LF uses exactly the 5 bytes allowed and passes; "abcd" LF also ends
    // in time but has kept 4 characters, so it gives none.
    if (!piece.ended || piece.text.size() > limit) return std::nullopt;
    return piece.text;
}

Text LineReader::readLineStart(std::size_t limit) {
    Piece piece = readUpTo(limit, limit + 1);
    if (piece.text.size() > limit) piece.text.resize(limit);
    return piece.text;
}

LineReader::Piece LineReader::readUpTo(std::size_t keptLimit, std::size_t byteLimit) {
    Piece piece;
    Text& line = piece.text;
    auto keep = [&line, keptLimit](char c) {
        if (line.size() < keptLimit) line.push_back(c);
    };
    bool pendingCr = false;  // a CR is dropped only when an LF follows it
    std::size_t taken = 0;
    for (int c = peek(); c >= 0 && taken < byteLimit; c = peek()) {
        ++used_;
        ++taken;
        if (c == '\n') {
            piece.ended = true;
            return piece;
        }
        // The CR held back was not before an LF, so it belongs to the text: CR CR LF keeps one CR.
        if (pendingCr) keep('\r');
        pendingCr = c == '\r';
        if (!pendingCr) keep(static_cast<char>(c));
    }
    if (pendingCr) keep('\r');
    piece.ended = taken < byteLimit;  // the end of the file ends the line too
    return piece;
}

}  // namespace mv
