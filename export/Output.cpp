#include "export/Output.h"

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
    used_ = 0;
    return ok_;
}

WrittenFile::WrittenFile(Files& files, std::string path)
    : files_(files), path_(std::move(path)), file_(files.create(path_)) {
    if (file_) writer_ = std::make_unique<ByteWriter>(*file_);
}

bool WrittenFile::close() {
    if (!file_ || closed_) return false;
    closed_ = true;
    bool written = writer_->flush();
    bool closedWell = file_->close();
    return written && closedWell;
}

void WrittenFile::discard() {
    if (!file_) return;
    if (!closed_) {
        closed_ = true;
        file_->close();
    }
    files_.remove(path_);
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
    Text line;
    auto keep = [&line](char c) {
        if (line.size() < kMaxTextLength) line.push_back(c);
    };
    bool pendingCr = false;  // a CR is dropped only when an LF follows it
    for (int c = peek(); c >= 0; c = peek()) {
        ++used_;
        if (c == '\n') return line;
        if (pendingCr) keep('\r');
        pendingCr = c == '\r';
        if (!pendingCr) keep(static_cast<char>(c));
    }
    if (pendingCr) keep('\r');
    return line;
}

}  // namespace mv
