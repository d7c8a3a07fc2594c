// lum-lv2-instance: the built LV2 plug-in run by a host of our own, through lilv, for what jalv
// and Ardour cannot do on demand: read the plug-in's reports block by block, ask it with
// patch:Get, load its preset "Default", and deactivate and activate it in the middle of a note.
//
//   lum-lv2-instance BUNDLE URI     BUNDLE is the built .lv2 folder, URI the plug-in's
//
// Every parameter is one of the plug-in's patch:writable properties, taken from its own
// metadata with its default, range, value type and scale points; nothing here knows how many
// there are.
// Prints one line per check and exits with 1 if any failed. Single-threaded: the one thread
// plays the host's audio thread and its other threads in turn, as LV2 allows.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr size_t sequenceBytes = 65536;

// urid:map for the plug-in and for us: a URI's number is its place in the list, from 1.
class UridMap
{
public:
    LV2_URID map (const char* uri)
    {
        for (size_t i = 0; i < uris_.size(); ++i)
            if (uris_[i] == uri)
                return (LV2_URID) i + 1;
        uris_.emplace_back (uri);
        return (LV2_URID) uris_.size();
    }

    std::string unmap (LV2_URID urid) const { return urid >= 1 && urid <= uris_.size() ? uris_[urid - 1] : ""; }

    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri)
                           { return static_cast<UridMap*> (h)->map (uri); } };

private:
    std::vector<std::string> uris_;
};

// A parameter as the plug-in's metadata declares it; `type` is its rdfs:range, the atom type of
// its values (atom:Float, atom:Int or atom:Bool).
struct Property
{
    std::string uri;
    float defaultValue = 0, minimum = 0, maximum = 0;
    std::vector<float> scalePoints;
    std::string type;
};

// One value the plug-in reported, with the atom type it came in.
struct Report
{
    float value = 0;
    std::string type;
};

// What one run() gave out: the values reported (property URI to value) and the MIDI messages.
struct Output
{
    std::map<std::string, Report> reported;
    std::vector<std::vector<unsigned char>> midi;
};

std::string uriOf (LilvWorld* world, const LilvNode* subject, const char* predicate)
{
    auto* p = lilv_new_uri (world, predicate);
    auto* value = lilv_world_get (world, subject, p, nullptr);
    std::string text = value != nullptr && lilv_node_is_uri (value) ? lilv_node_as_uri (value) : "";
    lilv_node_free (value);
    lilv_node_free (p);
    return text;
}

float number (LilvWorld* world, const LilvNode* subject, const char* predicate)
{
    auto* p = lilv_new_uri (world, predicate);
    auto* value = lilv_world_get (world, subject, p, nullptr);
    const auto x = value != nullptr ? lilv_node_as_float (value) : NAN;
    lilv_node_free (value);
    lilv_node_free (p);
    return x;
}

std::vector<Property> readProperties (LilvWorld* world, const LilvPlugin* plugin)
{
    auto* writable = lilv_new_uri (world, LV2_PATCH__writable);
    auto* scalePoint = lilv_new_uri (world, LV2_CORE__scalePoint);
    auto* nodes = lilv_plugin_get_value (plugin, writable); // loads the plug-in's data, too
    std::vector<Property> properties;

    LILV_FOREACH (nodes, i, nodes)
    {
        const auto* node = lilv_nodes_get (nodes, i);
        Property p { lilv_node_as_uri (node),
                     number (world, node, LV2_CORE__default),
                     number (world, node, LV2_CORE__minimum),
                     number (world, node, LV2_CORE__maximum),
                     {},
                     uriOf (world, node, LILV_NS_RDFS "range") };
        auto* points = lilv_world_find_nodes (world, node, scalePoint, nullptr);
        LILV_FOREACH (nodes, j, points)
        p.scalePoints.push_back (number (world, lilv_nodes_get (points, j), LILV_NS_RDF "value"));
        lilv_nodes_free (points);
        properties.push_back (p);
    }

    lilv_nodes_free (nodes);
    lilv_node_free (scalePoint);
    lilv_node_free (writable);
    return properties;
}

// One instance with all its ports connected, and the host's side of its atom ports: events
// given with set() and get() go in with the next run(), which returns what came out.
class Host
{
public:
    Host (LilvWorld* world, const LilvPlugin* plugin, UridMap& urids) : plugin_ (plugin), urids_ (urids)
    {
        options_[0] = { LV2_OPTIONS_INSTANCE, 0,         uri (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                        uri (LV2_ATOM__Int),  &maxBlock_ };
        const LV2_Feature map { LV2_URID__map, &urids.feature };
        const LV2_Feature options { LV2_OPTIONS__options, options_ };
        const LV2_Feature bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] { &map, &options, &bounded, nullptr };
        lv2_atom_forge_init (&forge_, &urids.feature);
        instance_ = lilv_plugin_instantiate (plugin, sampleRate, features);
        if (instance_ != nullptr)
            connect (world);
        beginInput();
    }

    ~Host()
    {
        if (instance_ != nullptr)
            lilv_instance_free (instance_);
    }

    Host (const Host&) = delete;
    Host& operator= (const Host&) = delete;

    bool isValid() const { return instance_ != nullptr; }
    void activate() { lilv_instance_activate (instance_); }
    void deactivate() { lilv_instance_deactivate (instance_); }

    // A patch:Set of the property's value in its own type, as hosts send it, or as a float
    // whatever the type, as a host may send it too.
    void set (const Property& property, float value, bool asFloat = false)
    {
        lv2_atom_forge_frame_time (&forge_, 0);
        lv2_atom_forge_object (&forge_, &eventFrame_, 0, uri (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge_, uri (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge_, uri (property.uri.c_str()));
        lv2_atom_forge_key (&forge_, uri (LV2_PATCH__value));
        if (asFloat)
            lv2_atom_forge_float (&forge_, value);
        else if (property.type == LV2_ATOM__Bool)
            lv2_atom_forge_bool (&forge_, value >= 0.5f);
        else if (property.type == LV2_ATOM__Int)
            lv2_atom_forge_int (&forge_, (int32_t) std::lround (value));
        else
            lv2_atom_forge_float (&forge_, value);
        lv2_atom_forge_pop (&forge_, &eventFrame_);
    }

    // The host's state restore with a preset's state, between runs.
    void restore (const LilvState* state) { lilv_state_restore (state, instance_, nullptr, nullptr, 0, nullptr); }

    // A patch:Get of one property, or of all when `property` is empty.
    void get (const std::string& property = {})
    {
        lv2_atom_forge_frame_time (&forge_, 0);
        lv2_atom_forge_object (&forge_, &eventFrame_, 0, uri (LV2_PATCH__Get));
        if (! property.empty())
        {
            lv2_atom_forge_key (&forge_, uri (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge_, uri (property.c_str()));
        }
        lv2_atom_forge_pop (&forge_, &eventFrame_);
    }

    // One block, of the given samples on every input channel or of silence.
    Output run (const float* input = nullptr)
    {
        for (auto& channel : audioIn_)
            for (size_t s = 0; s < (size_t) blockSize; ++s)
                channel[s] = input != nullptr ? input[s] : 0.0f;

        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (out_.data());
        out->atom.type = uri (LV2_ATOM__Chunk);
        out->atom.size = (uint32_t) (sequenceBytes - sizeof (LV2_Atom));
        lilv_instance_run (instance_, blockSize);
        beginInput();
        return read (out);
    }

private:
    LV2_URID uri (const char* text) { return urids_.map (text); }

    void beginInput()
    {
        // The sequence's frame stays on the forge's stack, which grows its size with each event.
        lv2_atom_forge_set_buffer (&forge_, reinterpret_cast<uint8_t*> (in_.data()), sequenceBytes);
        lv2_atom_forge_sequence_head (&forge_, &inputFrame_, 0);
    }

    void connect (LilvWorld* world)
    {
        auto* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
        auto* input = lilv_new_uri (world, LV2_CORE__InputPort);
        auto* atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
        const auto ports = lilv_plugin_get_num_ports (plugin_);
        controls_.resize (ports);
        audioIn_.reserve (ports);
        audioOut_.reserve (ports);

        for (uint32_t i = 0; i < ports; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin_, i);
            const auto isInput = lilv_port_is_a (plugin_, port, input);
            void* data = &controls_[i];

            if (lilv_port_is_a (plugin_, port, audio))
                data = (isInput ? audioIn_ : audioOut_).emplace_back ((size_t) blockSize, 0.0f).data();
            else if (lilv_port_is_a (plugin_, port, atom))
                data = isInput ? in_.data() : out_.data();
            else if (isInput)
                controls_[i] = number (world, lilv_port_get_node (plugin_, port), LV2_CORE__default);

            lilv_instance_connect_port (instance_, i, data);
        }

        lilv_node_free (atom);
        lilv_node_free (input);
        lilv_node_free (audio);
    }

    Output read (const LV2_Atom_Sequence* out)
    {
        Output result;
        LV2_ATOM_SEQUENCE_FOREACH (out, event)
        {
            const auto* body = &event->body;
            if (body->type == uri (LV2_MIDI__MidiEvent))
            {
                const auto* bytes = reinterpret_cast<const unsigned char*> (body + 1);
                result.midi.emplace_back (bytes, bytes + body->size);
            }
            else if (body->type == uri (LV2_ATOM__Object))
            {
                readReport (reinterpret_cast<const LV2_Atom_Object*> (body), result);
            }
        }
        return result;
    }

    void readReport (const LV2_Atom_Object* object, Output& result)
    {
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, uri (LV2_PATCH__property), &property, uri (LV2_PATCH__value), &value, 0);

        if (object->body.otype == uri (LV2_PATCH__Set) && property != nullptr && value != nullptr
            && property->type == uri (LV2_ATOM__URID))
            result.reported[urids_.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body)] = {
                numberIn (value), urids_.unmap (value->type)
            };
    }

    // A number atom's value, whatever its type; NaN for anything else.
    float numberIn (const LV2_Atom* atom)
    {
        if (atom->type == uri (LV2_ATOM__Float))
            return reinterpret_cast<const LV2_Atom_Float*> (atom)->body;
        if (atom->type == uri (LV2_ATOM__Int))
            return (float) reinterpret_cast<const LV2_Atom_Int*> (atom)->body;
        if (atom->type == uri (LV2_ATOM__Bool))
            return reinterpret_cast<const LV2_Atom_Bool*> (atom)->body != 0 ? 1.0f : 0.0f;
        return NAN;
    }

    const LilvPlugin* plugin_;
    UridMap& urids_;
    LilvInstance* instance_ = nullptr;
    int32_t maxBlock_ = blockSize;
    LV2_Options_Option options_[2] {};
    LV2_Atom_Forge forge_ {};
    LV2_Atom_Forge_Frame inputFrame_ {}, eventFrame_ {};
    std::vector<uint64_t> in_ = std::vector<uint64_t> (sequenceBytes / sizeof (uint64_t));
    std::vector<uint64_t> out_ = std::vector<uint64_t> (sequenceBytes / sizeof (uint64_t));
    std::vector<std::vector<float>> audioIn_, audioOut_;
    std::vector<float> controls_;
};

//==============================================================================
int failures = 0;

void check (bool ok, const std::string& what)
{
    std::printf ("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    failures += ok ? 0 : 1;
}

std::string name (const Property& p)
{
    return p.uri.substr (p.uri.find_last_of (":/#") + 1);
}

// Every property reported once, each with want (p) in the type its metadata declares; lists
// what differs.
template <typename Want>
void expectReports (const std::vector<Property>& properties, const Output& got, const std::string& what, Want want)
{
    std::ostringstream wrong;
    for (const auto& p : properties)
    {
        const auto it = got.reported.find (p.uri);
        if (it == got.reported.end())
            wrong << " " << name (p) << " missing;";
        else if (std::abs (it->second.value - want (p)) > 1.0e-4f * std::max (1.0f, std::abs (want (p))))
            wrong << " " << name (p) << " = " << it->second.value << ", not " << want (p) << ";";
        else if (it->second.type != p.type)
            wrong << " " << name (p) << " comes as " << it->second.type << ", declared " << p.type << ";";
    }
    if (got.reported.size() != properties.size())
        wrong << " " << got.reported.size() << " reports for " << properties.size() << " properties;";
    check (wrong.str().empty(), what + wrong.str());
}

void checkReports (Host& host, const std::vector<Property>& properties)
{
    host.activate();
    expectReports (properties, host.run(), "the first block reports every parameter's default",
                   [] (const Property& p) { return p.defaultValue; });
    check (host.run().reported.empty(), "a block with nothing new reports nothing");

    host.get();
    expectReports (properties, host.run(), "a patch:Get without a property is answered with every value",
                   [] (const Property& p) { return p.defaultValue; });

    // The last scale point of a choice or switch, else the top of the range: each a value the
    // plug-in keeps as sent. A second round beyond the maximum comes back as the maximum.
    const auto chosen = [] (const Property& p) { return p.scalePoints.empty() ? p.maximum : p.scalePoints.back(); };
    for (const auto& p : properties)
        host.set (p, chosen (p));
    check (host.run().reported.empty(), "values set by the host as the plug-in keeps them are not echoed");
    host.get();
    expectReports (properties, host.run(), "a patch:Get reads back every value the host set", chosen);

    for (const auto& p : properties)
        host.set (p, p.maximum + 100.0f, true);
    expectReports (properties, host.run(), "a value beyond the range is reported back as the value taken",
                   [] (const Property& p) { return p.maximum; });

    const auto& one = properties.front();
    host.get (one.uri);
    const auto single = host.run().reported;
    check (single.size() == 1 && single.count (one.uri) == 1, "a patch:Get of " + name (one) + " answers only it");
}

// Switches are atom:Bool and choices atom:Int, so that hosts show them as such; the rest are
// numbers (atom:Float).
void checkTypes (const std::vector<Property>& properties)
{
    std::ostringstream types;
    bool known = true;
    for (const auto& p : properties)
    {
        const auto isSwitch = p.scalePoints.size() == 2 && p.minimum == 0.0f && p.maximum == 1.0f;
        const auto want = isSwitch ? LV2_ATOM__Bool : ! p.scalePoints.empty() ? LV2_ATOM__Int : LV2_ATOM__Float;
        known = known && p.type == want;
        types << " " << name (p) << ":" << p.type.substr (p.type.find ('#') + 1);
    }
    check (known, "switches are declared atom:Bool, choices atom:Int, numbers atom:Float:" + types.str());
}

// The preset the bundle names "Default", as a host loads it: the plug-in's state restore.
LilvState* defaultPreset (LilvWorld* world, const LilvPlugin* plugin, UridMap& urids)
{
    auto* presetClass = lilv_new_uri (world, LV2_PRESETS__Preset);
    auto* label = lilv_new_uri (world, LILV_NS_RDFS "label");
    auto* presets = lilv_plugin_get_related (plugin, presetClass);
    LilvState* state = nullptr;

    LILV_FOREACH (nodes, i, presets)
    {
        const auto* preset = lilv_nodes_get (presets, i);
        lilv_world_load_resource (world, preset);
        auto* name = lilv_world_get (world, preset, label, nullptr);
        if (state == nullptr && name != nullptr && std::string (lilv_node_as_string (name)) == "Default")
            state = lilv_state_new_from_world (world, &urids.feature, preset);
        lilv_node_free (name);
    }

    lilv_nodes_free (presets);
    lilv_node_free (label);
    lilv_node_free (presetClass);
    return state;
}

// Every parameter away from its default, then the host loads "Default": every parameter is
// back at its default, and the host hears each value.
void checkDefaultPreset (Host& host, const std::vector<Property>& properties, LilvState* preset)
{
    check (preset != nullptr, "the bundle has a preset \"Default\"");
    if (preset == nullptr)
        return;

    host.activate();
    host.run();
    for (const auto& p : properties)
        host.set (p, p.defaultValue == p.maximum ? p.minimum : p.maximum);
    host.run();
    host.restore (preset);
    expectReports (properties, host.run(), "after the preset \"Default\", every parameter is reported at its default",
                   [] (const Property& p) { return p.defaultValue; });
    host.get();
    expectReports (properties, host.run(), "and a patch:Get reads the defaults back",
                   [] (const Property& p) { return p.defaultValue; });
}

bool isNoteOn (const std::vector<unsigned char>& m)
{
    return m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] > 0;
}

bool isAllNotesOff (const std::vector<unsigned char>& m)
{
    return m.size() == 3 && m[0] == 0xB0 && m[1] == 123;
}

// A sung-like tone (A3 with a few harmonics) until the first note-on, then the host
// deactivates and activates the plug-in: the first block after that ends the note.
void checkDeactivation (Host& host)
{
    host.activate();
    std::vector<float> tone ((size_t) blockSize);
    bool sounding = false;
    for (int block = 0; block < 200 && ! sounding; ++block)
    {
        for (size_t s = 0; s < tone.size(); ++s)
        {
            const auto t = (double) ((size_t) block * tone.size() + s) / sampleRate;
            tone[s] = (float) (0.3 * std::sin (2.0 * M_PI * 220.0 * t) + 0.1 * std::sin (2.0 * M_PI * 440.0 * t)
                               + 0.05 * std::sin (2.0 * M_PI * 660.0 * t));
        }
        for (const auto& m : host.run (tone.data()).midi)
            sounding = sounding || isNoteOn (m);
    }
    check (sounding, "a sung tone starts a note");

    host.deactivate();
    host.activate();
    bool ended = false;
    for (const auto& m : host.run().midi)
        ended = ended || isAllNotesOff (m);
    check (ended, "after deactivate and activate, the first block sends all-notes-off (CC 123)");
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: lum-lv2-instance BUNDLE URI\n");
        return 2;
    }

    // Only this bundle, whatever else is installed on the machine.
    auto* world = lilv_world_new();
    auto* bundle = lilv_new_file_uri (world, nullptr, (std::string (argv[1]) + "/").c_str());
    lilv_world_load_bundle (world, bundle);
    auto* uri = lilv_new_uri (world, argv[2]);
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    check (plugin != nullptr, std::string ("lilv finds ") + argv[2] + " in " + argv[1]);

    if (plugin != nullptr)
    {
        const auto properties = readProperties (world, plugin);
        check (! properties.empty(), std::to_string (properties.size()) + " parameters in the metadata");
        UridMap urids;
        Host reports (world, plugin, urids);
        Host preset (world, plugin, urids);
        Host deactivation (world, plugin, urids);
        check (reports.isValid() && preset.isValid() && deactivation.isValid(), "the plug-in instantiates");

        if (! properties.empty() && reports.isValid() && preset.isValid() && deactivation.isValid())
        {
            checkTypes (properties);
            checkReports (reports, properties);
            auto* state = defaultPreset (world, plugin, urids);
            checkDefaultPreset (preset, properties, state);
            if (state != nullptr)
                lilv_state_free (state);
            checkDeactivation (deactivation);
        }
    }

    lilv_node_free (uri);
    lilv_node_free (bundle);
    lilv_world_free (world);
    return failures == 0 ? 0 : 1;
}
