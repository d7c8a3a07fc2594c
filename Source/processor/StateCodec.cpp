#include "StateCodec.h"

#include "BendText.h"
#include "Parameters.h"
#include "PitchBend.h"
#include "ProcessorEvents.h"
#include "StateBlockCheck.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace lum::state
{

namespace
{
struct StateIds
{
    const juce::Identifier brand { "brand" };
    const juce::Identifier param { "PARAM" };
    const juce::Identifier id { "id" };
    const juce::Identifier value { "value" };
    const juce::Identifier take { "Take" };
    const juce::Identifier lengthBeats { "lengthBeats" };
    const juce::Identifier tempo { "tempo" };
    const juce::Identifier overflow { "overflow" };
    const juce::Identifier note { "Note" };
    const juce::Identifier pitch { "pitch" };
    const juce::Identifier velocity { "velocity" };
    const juce::Identifier startBeat { "startBeat" };
    const juce::Identifier bends { "bends" };
};

const StateIds& ids()
{
    static const StateIds instance;
    return instance;
}

constexpr const char* brandText = "Orbelle Co: Project Solvane";
constexpr double maxTakeBeats = 1000000.0;
constexpr double defaultTempo = 120.0;

// The number a stored property holds; nothing when it holds no number (missing, a string, a
// bool). Stored numbers may be anything, NaN and infinities included.
std::optional<double> numberIn (const juce::var& v)
{
    if (v.isInt() || v.isInt64() || v.isDouble())
        return static_cast<double> (v);
    return std::nullopt;
}

// A stored double read as single precision, as the take keeps it. Magnitudes beyond the float
// range become infinite rather than going through an undefined conversion.
float asSinglePrecision (double x) noexcept
{
    if (std::isnan (x))
        return std::numeric_limits<float>::quiet_NaN();
    if (std::abs (x) > (double) std::numeric_limits<float>::max())
        return x > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return (float) x;
}

// A subnormal length (below 2.2e-308 beats) is no length at all, and the audio thread, which
// flushes subnormals to zero, would not see it as the number saved: it loads as 0, so a saved
// state reloads to itself.
double loadedTakeLength (const juce::var& stored)
{
    const auto length = numberIn (stored);
    if (! length || ! std::isfinite (*length) || std::fpclassify (*length) == FP_SUBNORMAL)
        return 0.0;
    return std::clamp (*length, 0.0, maxTakeBeats);
}

double loadedTempo (const juce::var& stored)
{
    const auto tempo = numberIn (stored);
    if (! tempo)
        return defaultTempo;
    return (double) lumevents::finiteValue (asSinglePrecision (*tempo), 20.0f, 400.0f, (float) defaultTempo);
}

// A "Note" child whose four values are all acceptable; anything else is skipped by the caller.
std::optional<TakeNote> loadedNote (const juce::ValueTree& child)
{
    if (! child.hasType (ids().note))
        return std::nullopt;

    const auto pitch = numberIn (child[ids().pitch]);
    const auto velocity = numberIn (child[ids().velocity]);
    const auto start = numberIn (child[ids().startBeat]);
    const auto length = numberIn (child[ids().lengthBeats]);

    if (! (pitch && velocity && start && length))
        return std::nullopt;
    if (! (*pitch >= 0.0 && *pitch <= 127.0 && std::floor (*pitch) == *pitch))
        return std::nullopt;

    const auto singleVelocity = asSinglePrecision (*velocity);
    if (! (singleVelocity > 0.0f && singleVelocity <= 1.0f))
        return std::nullopt;
    if (! (std::isfinite (*start) && *start >= 0.0 && std::isfinite (*length) && *length > 0.0))
        return std::nullopt;
    if (! (*start + *length <= maxTakeBeats))
        return std::nullopt;

    return TakeNote { (int) *pitch, singleVelocity, *start, *length };
}

bool hasChildWithId (const juce::ValueTree& tree, const juce::String& parameterId)
{
    for (const auto& child : tree)
    {
        const auto& id = child[ids().id];
        if (id.isString() && id.toString() == parameterId)
            return true;
    }
    return false;
}

// The store keeps a parameter's value as it comes out of its own normalised round trip in single
// precision, and a value that is not a fixed point of that round trip moves by a unit in the
// last place each time it is loaded. Handing the store the fixed point (one step away at most,
// in practice) makes a saved state reload to exactly itself. `value` is inside the range.
double storedForm (const juce::RangedAudioParameter& parameter, double value)
{
    auto x = (float) value;

    for (int step = 0; step < 8; ++step)
    {
        const auto next = parameter.convertFrom0to1 (parameter.convertTo0to1 (x));

        if (next == x)
            break;

        x = next;
    }

    return (double) x;
}

// The parameter store binds every child of its tree that carries an "id" to that parameter
// and casts its "value" to float without looking at it, so only "PARAM" children of known
// parameters with a finite number survive, the first one per parameter, with the value
// clamped to the parameter's range here (a double beyond the float range would otherwise turn
// into an infinity on the way). A parameter whose child is dropped keeps its current value.
// Everything else below the root goes: the take travels through the mailbox instead.
void keepUsableParameters (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& store)
{
    juce::StringArray seen;

    for (int i = 0; i < tree.getNumChildren();)
    {
        auto child = tree.getChild (i);
        const auto id = child[ids().id].isString() ? child[ids().id].toString() : juce::String();
        const auto& stored = child[ids().value];
        const auto number = stored.isBool() ? std::optional<double> ((bool) stored ? 1.0 : 0.0) : numberIn (stored);
        const bool usable = child.hasType (ids().param) && store.getParameter (id) != nullptr && ! seen.contains (id)
                            && number && std::isfinite (*number);

        if (! usable)
        {
            tree.removeChild (i, nullptr);
            continue;
        }

        const auto range = store.getParameterRange (id);
        const auto clamped = std::clamp (*number, (double) range.start, (double) range.end);
        child.setProperty (ids().value, storedForm (*store.getParameter (id), clamped), nullptr);
        seen.add (id);
        ++i;
    }
}

juce::ValueTree parameterEntry (const juce::String& parameterId, double value)
{
    juce::ValueTree param (ids().param);
    param.setProperty (ids().id, parameterId, nullptr);
    param.setProperty (ids().value, value, nullptr);
    return param;
}

// The parameter store of this framework version resets a parameter that has no child in the
// adopted tree to its default (and then saves it without a value). A parameter the block does
// not set keeps its current value, so it is written into the tree as it is now.
void keepCurrentValuesOfTheRest (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& store)
{
    for (auto* parameter : store.processor.getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);

        if (ranged != nullptr && ! hasChildWithId (tree, ranged->paramID))
        {
            const auto current = (double) store.getRawParameterValue (ranged->paramID)->load();
            tree.appendChild (parameterEntry (ranged->paramID, storedForm (*ranged, current)), nullptr);
        }
    }
}

juce::ValueTree takeTree (const TakeSnapshot& take)
{
    juce::ValueTree node (ids().take);
    node.setProperty (ids().lengthBeats, std::fpclassify (take.lengthBeats) == FP_SUBNORMAL ? 0.0 : take.lengthBeats,
                      nullptr);
    node.setProperty (ids().tempo, take.tempo, nullptr);
    node.setProperty (ids().overflow, take.overflow, nullptr);

    for (const auto& n : take.notes)
    {
        juce::ValueTree note (ids().note);
        note.setProperty (ids().pitch, n.pitch, nullptr);
        note.setProperty (ids().velocity, (double) n.velocity, nullptr);
        note.setProperty (ids().startBeat, n.startBeat, nullptr);
        note.setProperty (ids().lengthBeats, n.lengthBeats, nullptr);
        node.appendChild (note, nullptr);
    }

    if (! take.bends.empty())
        node.setProperty (ids().bends, juce::String (bendText (take.bends)), nullptr);

    return node;
}

// Parameters that came after the first saved states. A state written before one of them existed
// loads it with its default (an old session behaves as it did then), not with whatever the
// processor held.
constexpr params::Index laterParameters[] { params::stability, params::align, params::alignLive, params::pitchBend,
                                            params::bendRange };

// Of those, the ones a block leaves out while they hold their defaults.
constexpr params::Index leftOutAtDefault[] { params::pitchBend, params::bendRange };

void leaveOutDefaults (juce::ValueTree& tree)
{
    for (const auto index : leftOutAtDefault)
    {
        for (int i = tree.getNumChildren(); --i >= 0;)
        {
            const auto child = tree.getChild (i);
            const auto& id = child[ids().id];
            if (! child.hasType (ids().param) || ! id.isString() || id.toString() != params::id (index))
                continue;

            const auto value = numberIn (child[ids().value]);
            if (! value || *value == (double) params::spec (index).defaultValue)
                tree.removeChild (i, nullptr);
        }
    }
}

void addLaterParameterDefault (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& store,
                               params::Index index)
{
    const auto& spec = params::spec (index);
    const auto value = storedForm (*store.getParameter (spec.id), (double) spec.defaultValue);
    tree.appendChild (parameterEntry (spec.id, value), nullptr);
}

// The spans the loaded notes cover, merged and in order.
std::vector<std::pair<double, double>> coveredSpans (const std::vector<TakeNote>& notes)
{
    std::vector<std::pair<double, double>> spans;
    spans.reserve (notes.size());
    for (const auto& n : notes)
        spans.emplace_back (n.startBeat, n.startBeat + n.lengthBeats);
    std::sort (spans.begin(), spans.end());

    std::vector<std::pair<double, double>> merged;
    for (const auto& span : spans)
    {
        if (! merged.empty() && span.first <= merged.back().second)
            merged.back().second = std::max (merged.back().second, span.second);
        else
            merged.push_back (span);
    }
    return merged;
}

bool insideSpans (const std::vector<std::pair<double, double>>& spans, double beat)
{
    const auto after =
        std::upper_bound (spans.begin(), spans.end(), beat, [] (double b, const auto& span) { return b < span.first; });
    return after != spans.begin() && beat < std::prev (after)->second;
}

// Bend points are kept in order and inside a note: a point before the one kept last, or where no
// note sounds, is dropped; cents beyond the widest range are held at its edge. The text is read no
// further than maxTakeBends points.
std::vector<TakeBend> loadBends (const juce::var& stored, const std::vector<TakeNote>& notes)
{
    if (! stored.isString() || notes.empty())
        return {};

    // Read in place: the text of a full take runs to megabytes.
    const auto text = stored.toString();
    const std::string_view view (text.toRawUTF8(), text.getNumBytesAsUTF8());
    const auto spans = coveredSpans (notes);
    std::vector<TakeBend> kept;

    for (auto b : readBendText (view, maxTakeBends))
    {
        if (! (b.beat >= 0.0) || ! insideSpans (spans, b.beat) || (! kept.empty() && b.beat < kept.back().beat))
            continue;

        b.cents = std::clamp (b.cents, -bend::widestCents, bend::widestCents);
        kept.push_back (b);
    }

    return kept;
}

LoadedTake loadTake (const juce::ValueTree& take)
{
    LoadedTake loaded;
    loaded.overflow = take[ids().overflow];
    loaded.lengthBeats = loadedTakeLength (take[ids().lengthBeats]);
    loaded.tempo = loadedTempo (take[ids().tempo]);

    for (const auto& child : take)
    {
        const auto note = loadedNote (child);

        if (! note)
            continue;

        if ((int) loaded.notes.size() == maxTakeNotes)
        {
            loaded.overflow = true;
            break;
        }

        loaded.notes.push_back (*note);
        loaded.lengthBeats = std::max (loaded.lengthBeats, note->startBeat + note->lengthBeats);
    }

    loaded.bends = loadBends (take[ids().bends], loaded.notes);
    return loaded;
}
} // namespace

void encode (juce::AudioProcessorValueTreeState& store, const TakeSnapshot& take, juce::MemoryBlock& destination)
{
    auto tree = store.copyState();
    tree.setProperty (ids().brand, brandText, nullptr);

    // Exactly one take, always last, whatever the store's tree holds.
    for (auto old = tree.getChildWithName (ids().take); old.isValid(); old = tree.getChildWithName (ids().take))
        tree.removeChild (old, nullptr);

    tree.appendChild (takeTree (take), nullptr);
    leaveOutDefaults (tree);

    destination.reset();
    juce::MemoryOutputStream stream (destination, false);
    tree.writeToStream (stream);
}

std::optional<juce::ValueTree> readStateTree (const void* data, std::size_t size, const juce::Identifier& rootType)
{
    // The tree reader is not safe on arbitrary bytes (see StateBlockCheck).
    if (data == nullptr || size == 0 || ! StateBlockCheck::isWellFormed (data, size))
        return std::nullopt;

    auto tree = juce::ValueTree::readFromData (data, size);

    if (! tree.hasType (rootType))
        return std::nullopt;

    return tree;
}

std::optional<DecodedState> decode (const void* data, std::size_t size, const juce::AudioProcessorValueTreeState& store)
{
    auto tree = readStateTree (data, size, store.state.getType());

    if (! tree)
        return std::nullopt;

    const auto take = tree->getChildWithName (ids().take); // may be absent: defaults, no notes
    std::vector<params::Index> unknown;
    for (const auto index : laterParameters)
        if (! hasChildWithId (*tree, params::id (index)))
            unknown.push_back (index);

    keepUsableParameters (*tree, store);

    for (const auto index : unknown)
        addLaterParameterDefault (*tree, store, index);

    keepCurrentValuesOfTheRest (*tree, store);
    return DecodedState { *tree, loadTake (take) };
}

} // namespace lum::state
