#include "contract/json_reading.h"

#include "contract/text_rules.h"

#include <QHashFunctions>

#include <algorithm>
#include <bit>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace json_reading {

namespace {

QString textOf(const Json &value)
{
    return QString::fromStdString(value.get_ref<const std::string &>());
}

// Builds the value from the parser's events. Unlike nlohmann's own builders it neither re-scans a
// container when a child closes (the callback parser does) nor searches an object's members one by
// one for every new key (ordered_map does): objects with many members get a hash index of their keys.
class BoundedJsonBuilder
{
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    BoundedJsonBuilder(Json &root, int maxDepth) : m_root(root), m_maxDepth(maxDepth) {}

    bool null() { return place(nullptr); }
    bool boolean(bool value) { return place(value); }
    bool number_integer(number_integer_t value) { return place(value); }
    bool number_unsigned(number_unsigned_t value) { return place(value); }
    bool number_float(number_float_t value, const string_t &) { return place(value); }
    bool string(string_t &value) { return place(std::move(value)); }
    bool binary(binary_t &value) { return place(Json::binary(std::move(value))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t &name)
    {
        Frame &frame = m_open.back();
        Members &members = membersOf(*frame.container);
        members.emplace_back(std::move(name), nullptr);
        const std::size_t last = members.size() - 1;
        std::optional<std::size_t> earlier;
        if (frame.index) {
            earlier = frame.index->claim(last);
        } else {
            for (std::size_t i = 0; i < last && !earlier; ++i) {
                if (members[i].first == members[last].first)
                    earlier = i;
            }
            if (!earlier && members.size() >= kIndexedMembers)
                frame.index = std::make_unique<MemberIndex>(members);
        }
        if (earlier) {
            members.pop_back();
            m_member = &members[*earlier].second;
        } else {
            m_member = &members.back().second;
        }
        return true;
    }

    template <typename Error> bool parse_error(std::size_t, const std::string &, const Error &error)
    {
        throw error;
    }

private:
    // Below this many members a linear search for a repeated key is cheaper than hashing.
    static constexpr std::size_t kIndexedMembers = 16;
    using Members = Json::object_t::Container;

    // The positions of an object's members, hashed and compared by their keys, so that a repeated
    // key is found without a search through the members. Refers to the members, which stay where
    // they are while the object is open (their vector may move; it is looked up anew each time).
    // Open addressing with linear probing over a power-of-two table kept at most half full: no
    // allocation per key, and the stored hash spares most key comparisons.
    class MemberIndex
    {
    public:
        explicit MemberIndex(const Members &members)
            : m_members(&members)
        {
            m_slots.resize(std::bit_ceil(std::max<std::size_t>(64, members.size() * 4)));
            for (std::size_t i = 0; i < members.size(); ++i)
                claim(i);
        }
        // Takes the member at `position` into the index; the position of an earlier member with
        // the same key instead, which stays the indexed one.
        std::optional<std::size_t> claim(std::size_t position)
        {
            if ((m_count + 1) * 2 > m_slots.size())
                grow();
            const std::string &key = (*m_members)[position].first;
            const std::size_t hash = hashOf(key);
            const std::size_t mask = m_slots.size() - 1;
            for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
                Slot &slot = m_slots[at];
                if (slot.position == kEmpty) {
                    slot = { hash, position };
                    ++m_count;
                    return std::nullopt;
                }
                if (slot.hash == hash && (*m_members)[slot.position].first == key)
                    return slot.position;
            }
        }

    private:
        static constexpr std::size_t kEmpty = std::numeric_limits<std::size_t>::max();
        struct Slot
        {
            std::size_t hash = 0;
            std::size_t position = kEmpty;
        };

        static std::size_t hashOf(const std::string &key)
        {
            // Seeded per process, so that keys that all collide cannot be prepared in advance.
            return qHash(QByteArrayView(key.data(), qsizetype(key.size())), QHashSeed::globalSeed());
        }

        void grow()
        {
            std::vector<Slot> old(m_slots.size() * 2);
            old.swap(m_slots);
            const std::size_t mask = m_slots.size() - 1;
            for (const Slot &slot : old) {
                if (slot.position == kEmpty)
                    continue;
                std::size_t at = slot.hash & mask;
                while (m_slots[at].position != kEmpty)
                    at = (at + 1) & mask;
                m_slots[at] = slot;
            }
        }

        const Members *m_members;
        std::vector<Slot> m_slots;
        std::size_t m_count = 0;
    };

    struct Frame
    {
        Json *container;
        std::unique_ptr<MemberIndex> index;
    };

    static Members &membersOf(Json &object) { return object.get_ref<Json::object_t &>(); }

    // Stores the value where the parser is and returns it. A container stays where it is put
    // while it is open: nothing is added to its parent until it closes.
    Json *put(Json &&value)
    {
        if (m_open.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        Json &container = *m_open.back().container;
        if (container.is_array()) {
            auto &elements = container.get_ref<Json::array_t &>();
            elements.push_back(std::move(value));
            return &elements.back();
        }
        *m_member = std::move(value);
        return m_member;
    }

    bool place(Json &&value)
    {
        put(std::move(value));
        return true;
    }

    bool open(Json &&container)
    {
        if (m_open.size() >= std::size_t(m_maxDepth))
            throw FormatException(QStringLiteral("JSON is nested more than %1 levels deep.").arg(m_maxDepth));
        m_open.push_back({put(std::move(container)), nullptr});
        return true;
    }

    bool close()
    {
        m_open.pop_back();
        return true;
    }

    Json &m_root;
    const int m_maxDepth;
    std::vector<Frame> m_open;
    Json *m_member = nullptr;
};

} // namespace

Json parseBoundedJson(QByteArrayView bytes, int maxDepth)
{
    Json root;
    BoundedJsonBuilder builder(root, maxDepth);
    Json::sax_parse(bytes.begin(), bytes.end(), &builder);
    return root;
}

const Json *member(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

void failAt(QStringView path, QStringView ending)
{
    QString message = path.toString();
    message += ending;
    throw FormatException(message);
}

QString requiredString(const Json *value, QStringView path)
{
    if (value == nullptr || !value->is_string())
        failAt(path, u" must be a non-empty string.");
    QString text = textOf(*value);
    if (isBlankText(text))
        failAt(path, u" must be a non-empty string.");
    return text;
}

std::optional<QString> optionalString(const Json *value, QStringView path)
{
    if (isAbsentOrNull(value))
        return std::nullopt;
    return requiredString(value, path);
}

QString requiredStringValue(const Json *value, QStringView path)
{
    if (value == nullptr || !value->is_string())
        failAt(path, u" must be a string.");
    return textOf(*value);
}

qint64 requiredInt(const Json *value, QStringView path)
{
    if (value != nullptr && value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return qint64(number);
    } else if (value != nullptr && value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    failAt(path, u" must be an integer.");
}

double finiteNumber(const Json *value, QStringView path)
{
    if (value == nullptr || !value->is_number())
        failAt(path, u" must be a number.");
    const double number = value->get<double>();
    if (!std::isfinite(number))
        failAt(path, u" must be finite.");
    return number;
}

std::optional<double> optionalFiniteNumber(const Json *value, QStringView path)
{
    if (isAbsentOrNull(value))
        return std::nullopt;
    return finiteNumber(value, path);
}

double finiteNumberOr(const Json *value, QStringView path, double fallback)
{
    return isAbsentOrNull(value) ? fallback : finiteNumber(value, path);
}

const Json &requiredList(const Json *value, QStringView path)
{
    if (value == nullptr || !value->is_array())
        failAt(path, u" must be a list.");
    return *value;
}

const Json &optionalList(const Json *value, QStringView path)
{
    static const Json empty = Json::array();
    return isAbsentOrNull(value) ? empty : requiredList(value, path);
}

Timestamp requiredDateTime(const Json *value, QStringView path)
{
    if (value == nullptr || !value->is_string())
        failAt(path, u" must be an ISO-8601 string.");
    const std::optional<Timestamp> time = Timestamp::parseIso8601(textOf(*value));
    if (!time)
        failAt(path, u" must be a valid ISO-8601 string.");
    return *time;
}

const Json &requiredObject(const Json *value, QStringView path)
{
    if (value == nullptr || !value->is_object())
        failAt(path, u" must be an object.");
    return *value;
}

bool optionalBool(const Json *value, QStringView path, bool fallback)
{
    if (isAbsentOrNull(value))
        return fallback;
    if (!value->is_boolean())
        failAt(path, u" must be a boolean.");
    return value->get<bool>();
}

} // namespace json_reading
