// Reads one XML archive file (the format of Boost's xml_oarchive) into a
// record whose root element is "xmlRoot".
//
// The record type supplies `loadArchive(const Korvane::ArchiveNode& xmlRoot,
// T& out)`, found by argument-dependent lookup, which throws `ArchiveError`
// on anything it does not expect.
//
// `Serializer<T, false>` opens and parses the file on every call.
// `Serializer<T, true>` keeps, for the whole process and across all its
// instances, one parsed copy per path together with the file's last write
// time (seconds); the file is parsed again only when that time differs. Both
// may be used from any thread: the cached form serialises every read, from
// the time query to the cache update, under one mutex.
//
// Paths are wide as Converter::PathToWString makes them. On failure `out` is
// left empty (a default-built T).
#pragma once

#include "DeviceManager/DeviceManager/XmlArchive.h"
#include "Foundation/Converter.h"
#include "Foundation/LogWriter.h"

#include <boost/filesystem.hpp>

#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace Korvane {

template <class T, bool Cached>
class Serializer;

template <class T>
class Serializer<T, false> {
public:
    explicit Serializer(std::wstring path) : path_(std::move(path)) {}

    bool Deserialize(T& out) const
    {
        out = T();
        std::ifstream file(Converter::PathToString(path_), std::ios::binary);
        if (!file)
            return false;
        try {
            std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            T read;
            loadArchive(parseXmlArchive(text), read);
            out = std::move(read);
            return true;
        } catch (const std::exception& e) {
            LogWriter_error(e.what(), "Deserialize", "<>");
        } catch (...) {
            LogWriter_fatal("Unhandled EXCEPTION - De-Serialization Failed!", "Deserialize", "<>");
        }
        return false;
    }

private:
    std::wstring path_;
};

template <class T>
class Serializer<T, true> {
public:
    explicit Serializer(std::wstring path) : path_(std::move(path)) {}

    bool Deserialize(T& out) const
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        boost::system::error_code error;
        const boost::filesystem::path file(Converter::PathToString(path_));
        std::time_t written = boost::filesystem::last_write_time(file, error);
        if (error) {
            // The file-system error's own text, which names the file.
            const boost::filesystem::filesystem_error failure("boost::filesystem::last_write_time", file, error);
            LogWriter_error(failure.what(), "Deserialize", "<>");
            out = T();
            return false;
        }
        auto cached = m_cache.find(path_);
        if (cached != m_cache.end() && cached->second.first == written) {
            out = cached->second.second;
            return true;
        }
        if (!Serializer<T, false>(path_).Deserialize(out))
            return false;
        m_cache[path_] = std::make_pair(written, out);
        return true;
    }

private:
    std::wstring path_;
    static inline std::mutex m_mutex;
    static inline std::map<std::wstring, std::pair<std::time_t, T>> m_cache;
};

} // namespace Korvane
