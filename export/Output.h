// Buffered writing of the export files and line-wise reading of template files.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace mv {

// Bytes on their way to an output file. The first failed write is remembered
// and the bytes after it are dropped, so callers test once, at the end.
class ByteWriter {
  public:
    explicit ByteWriter(OutputFile& file) : file_(file) {}
    void put(std::uint8_t byte) {
        if (used_ == buffer_.size()) flush();
        buffer_[used_++] = byte;
    }
    void put(const Text& text);
    // The text and a CR LF line end.
    void line(const Text& text);
    // Hands the buffered bytes to the file; false once any write failed.
    bool flush();
    bool ok() const { return ok_; }

  private:
    OutputFile& file_;
    std::array<std::uint8_t, 4096> buffer_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

// One export file from its creation to its closing; until close() succeeds, whatever
// was under its name stays as it was.
class WrittenFile {
  public:
    // Starts the file; created() tells whether that worked.
    WrittenFile(Files& files, const std::string& path);
    bool created() const { return file_ != nullptr; }
    // Why the file could not be started, as the system says it.
    const std::string& refusal() const { return refusal_; }
    ByteWriter& out() { return *writer_; }
    // Hands the buffered bytes on; false once any write failed.
    bool flush() { return file_ && !closed_ && writer_->flush(); }
    // Flushes and puts the file under its name; false (and nothing of it left) when any byte
    // did not reach it.
    bool close();
    // Drops the file unless it was closed; the old one stays.
    void discard();
    // True once close() put the file under its name.
    bool published() const { return published_; }

  private:
    std::string refusal_;  // before file_, whose creation fills it
    std::unique_ptr<OutputFile> file_;
    std::unique_ptr<ByteWriter> writer_;
    bool closed_ = false;
    bool published_ = false;
};

// Closes the file and gives back `result`; when a write or the close failed, nothing of
// the file is left and the failure is reported instead.
// " (reason)" to follow a file's name in a message; nothing when no reason is known.
std::string reasonPart(const std::string& reason);

ResultText closeOutput(WrittenFile& file, const Text& shownName, const ResultText& result);

// Text lines of an input file: a line ends at LF (a CR right before it is
// dropped); a 0x1A byte or the end of the data ends the file. Lines longer
// than 255 characters are cut and the rest of the line is skipped.
class LineReader {
  public:
    explicit LineReader(InputFile& file) : file_(file) {}
    // True when no character is left before the end of the file.
    bool atEnd();
    // The next line without its line end; empty at the end of the file.
    Text readLine();
    // The next line when it has at most `limit` characters; none, with the rest of the line
    // left unread, once it is longer, so a huge line costs nothing.
    std::optional<Text> readLineOfAtMost(std::size_t limit);
    // The first `limit` characters of the next line; the rest of it stays unread.
    Text readLineStart(std::size_t limit);
    // True once a read of the file failed.
    bool failed() const { return failed_; }

  private:
    struct Piece {
        Text text;
        bool ended = false;  // the line end (or the file's end) was reached
    };
    // Keeps at most keptLimit characters and takes at most byteLimit bytes.
    Piece readUpTo(std::size_t keptLimit, std::size_t byteLimit);
    // The next byte, or -1 at the end of the file.
    int peek();
    InputFile& file_;
    std::array<std::uint8_t, 4096> buffer_;
    std::size_t used_ = 0;
    std::size_t held_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

inline constexpr std::size_t kMaxTextLength = 255;

}  // namespace mv
