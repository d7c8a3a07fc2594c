/*
 * Writes a batch's results as JSON Lines to a file descriptor, one object for each input and a
 * summary at the end. line() builds a record's text without the lock; write() then takes it, so
 * records added from several threads do not mix. The first failed write is kept in error_ and
 * silences the later ones. open() has to come first, since the writing calls do nothing while no
 * descriptor is held; for a resumed run it also loads the old records that carried() looks up.
 */
#include "RunReport.h"

#include "PathNames.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace lumrender
{
namespace
{
// A negative value, the mark of an input that was not read, becomes null; 12.0 with 3 decimals
// becomes 12.000.
juce::String number (double value, int decimals)
{
    return value < 0.0 ? juce::String ("null") : juce::String (value, decimals);
}

juce::String stringArray (const std::vector<juce::String>& items)
{
    juce::String text ("[");
    for (size_t i = 0; i < items.size(); ++i)
        text << (i > 0 ? "," : "") << RunReport::jsonString (items[i]);
    return text + "]";
}
} // namespace

RunReport::~RunReport()
{
    if (fd_ >= 0)
        ::close (fd_);
}

juce::String RunReport::open (const juce::File& file, bool keepEarlier)
{
    file_ = file;
    // Has to run before the ftruncate below, which empties the same file.
    if (keepEarlier)
        keepEarlierRecords (file);
    const auto path = toNative (file.getFullPathName());
    auto refusal = [&file] (int error)
    {
        return "cannot write the report " + shownPath (file.getFullPathName()) + ": "
               + juce::String (std::strerror (error));
    };

    // Opened without O_TRUNC: the old content has to survive until the checks below have passed.
    fd_ = ::open (path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0)
        return refusal (errno);
    struct stat info
    {};
    // Also decides whether write() can cut off a partial record later, which a pipe or a device
    // does not allow.
    regularFile_ = ::fstat (fd_, &info) == 0 && S_ISREG (info.st_mode);
    if (! regularFile_)
        return {}; // a device or a pipe: written to as it is
    // A file system with no room left is refused before the earlier report is given up.
    struct statvfs room
    {};
    if (::fstatvfs (fd_, &room) == 0 && room.f_bavail == 0)
    {
        ::close (fd_);
        // Marks the report as closed, so that the destructor does not close the descriptor a
        // second time.
        fd_ = -1;
        // fstatvfs succeeded, so errno holds no reason and ENOSPC is passed outright.
        return refusal (ENOSPC);
    }
    if (::ftruncate (fd_, 0) != 0)
        return refusal (errno);
    return {};
}

// Maps the path of each input record, still in its JSON form with quotes, to the whole line. Other
// lines, and lines whose path has no closing quote, are passed over; a path that comes twice keeps
// its last line. Without an earlier report the map stays empty.
void RunReport::keepEarlierRecords (const juce::File& file)
{
    std::ifstream in (toNative (file.getFullPathName()));
    const std::string prefix ("{\"type\":\"input\",\"input\":");
    for (std::string line; std::getline (in, line);)
    {
        if (line.compare (0, prefix.size(), prefix) != 0)
            continue;
        // The input's JSON string, up to its closing quote (one not escaped).
        auto end = prefix.size() + 1;
        // A backslash takes the character after it along, so in "a\"b" the escaped quote is
        // stepped over and the scan stops at the last one.
        while (end < line.size() && line[end] != '"')
            end += line[end] == '\\' ? 2u : 1u;
        if (end < line.size())
            earlier_[line.substr (prefix.size(), end + 1 - prefix.size())] = line;
    }
}

// Looks the path up in the escaped form that keepEarlierRecords() stored, so a change to the
// escaping in jsonString() would miss records of reports written before it. Takes no lock, as
// earlier_ is filled only during open().
juce::String RunReport::carried (const juce::String& input) const
{
    const auto found = earlier_.find (jsonString (input).toStdString());
    return found != earlier_.end() ? juce::String::fromUTF8 (found->second.data(), (int) found->second.size())
                                   : juce::String();
}

void RunReport::addCarried (const juce::String& line)
{
    write (line);
}

void RunReport::add (const InputRecord& record)
{
    write (line (record));
}

void RunReport::finish (const RunSummary& summary)
{
    write (line (summary));
    // Taken only now because write() locks the same mutex, which is not recursive.
    const std::lock_guard<std::mutex> hold (lock_);
    // The order of the tests matters: fsync is reached only with an open descriptor and no earlier
    // error, and errno is read only after fsync has failed. EINVAL comes from a target that cannot
    // be synced, such as a pipe, and does not count as an error.
    if (fd_ < 0 || error_.isNotEmpty() || ::fsync (fd_) == 0 || errno == EINVAL)
        return;
    error_ =
        "cannot write the report " + shownPath (file_.getFullPathName()) + ": " + juce::String (std::strerror (errno));
    failed_ = true;
}

juce::String RunReport::error()
{
    // Another thread may be assigning the string; failed() reads an atomic and needs no lock.
    const std::lock_guard<std::mutex> hold (lock_);
    return error_;
}

void RunReport::write (const juce::String& text)
{
    const auto utf8 = (text + "\n").toStdString();
    const std::lock_guard<std::mutex> hold (lock_);
    if (fd_ < 0 || error_.isNotEmpty())
        return;
    for (size_t done = 0; done < utf8.size();)
    {
        // The system may take only part of the bytes; the loop then goes on from where it stopped.
        const auto wrote = ::write (fd_, utf8.data() + done, utf8.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
        {
            // A return of 0 sets no errno, so it is reported as a full disk. If 300 bytes of whole
            // records are followed by 40 bytes of a broken one, the file is cut back to 300;
            // ftruncate leaves the offset at 340, hence the seek.
            error_ = "cannot write the report " + shownPath (file_.getFullPathName()) + ": "
                     + juce::String (std::strerror (wrote < 0 ? errno : ENOSPC));
            failed_ = true;
            // Half a record is no record: the file ends after the last whole one.
            if (regularFile_ && ::ftruncate (fd_, whole_) == 0)
                ::lseek (fd_, whole_, SEEK_SET);
            return;
        }
        done += (size_t) wrote;
    }
    // Reached only when the record went out whole. Counts bytes, newline included, because it
    // serves as a file offset.
    whole_ += (off_t) utf8.size();
}

juce::String RunReport::line (const InputRecord& r)
{
    juce::String text;
    text << "{\"type\":\"input\",\"input\":" << jsonString (r.input) << ",\"relative\":" << jsonString (r.relative)
         << ",\"status\":" << jsonString (r.status) << ",\"exit_code\":" << r.exitCode
         << ",\"outputs\":" << stringArray (r.outputs)
         << ",\"notes\":" << (r.notes < 0 ? juce::String ("null") : juce::String (r.notes))
         << ",\"audio_seconds\":" << number (r.audioSeconds, 3) << ",\"wall_seconds\":" << number (r.wallSeconds, 3)
         << ",\"warnings\":" << stringArray (r.warnings) << ",\"message\":" << jsonString (r.message) << "}";
    return text;
}

juce::String RunReport::line (const RunSummary& s)
{
    juce::String text;
    text << "{\"type\":\"summary\",\"inputs\":" << s.inputs << ",\"all_inputs\":" << s.allInputs
         << ",\"shard\":" << (s.shard.isEmpty() ? juce::String ("null") : jsonString (s.shard))
         << ",\"jobs\":" << s.jobs << ",\"written\":" << s.written << ",\"overflowed\":" << s.overflowed
         << ",\"no_notes\":" << s.noNotes << ",\"refused\":" << s.refused << ",\"skipped\":" << s.skipped
         << ",\"not_started\":" << s.notStarted
         << ",\"stopped_by\":" << (s.stoppedBy.isEmpty() ? juce::String ("null") : jsonString (s.stoppedBy))
         << ",\"audio_seconds\":" << number (s.audioSeconds, 3) << ",\"wall_seconds\":" << number (s.wallSeconds, 3)
         << ",\"exit_code\":" << s.exitCode << "}";
    return text;
}

juce::String RunReport::jsonString (const juce::String& text)
{
    // Byte by byte over the UTF-8: only ASCII controls, quotes and backslashes are escaped, so
    // every other character passes whole. A path's byte that is not UTF-8 (carried as U+DC80 to
    // U+DCFF, see PathNames.h) is written as that code point's escape, "\udcfc" for the byte
    // 0xFC: the line stays UTF-8, and Python's json.loads and os.fsencode give the bytes back.
    std::string out ("\"");
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        // Looking ahead stays inside the string: p[1] is at worst the closing zero, and p[2] is
        // read only after p[1] has matched a byte that is not zero.
        const auto next = (unsigned char) p[1];
        if (c == 0xed && (next == 0xb2 || next == 0xb3) && p[2] != 0)
        {
            char escaped[8];
            // Puts the code point together from its three bytes: ED B3 BC gives 0xd000 | 0x33 << 6
            // | 0x3c, which is 0xdcfc.
            std::snprintf (escaped, sizeof (escaped), "\\u%04x",
                           (unsigned) (0xd000 | ((next & 0x3f) << 6) | ((unsigned char) p[2] & 0x3f)));
            out += escaped;
            // Together with the loop's own step this passes all three bytes.
            p += 2;
        }
        else if (c == '"' || c == '\\')
            out += { '\\', (char) c };
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7f)
        {
            char escaped[8];
            std::snprintf (escaped, sizeof (escaped), "\\u%04x", c);
            out += escaped;
        }
        else
            out += (char) c;
    }
    out += '"';
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}

} // namespace lumrender
