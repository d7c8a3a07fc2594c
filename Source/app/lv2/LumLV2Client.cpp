// clang-format off
/*  LumMIDI's LV2 wrapper: JUCE 7.0.5's juce_audio_plugin_client/LV2/juce_LV2_Client.cpp (Debian's
    juce-modules-source), compiled for the LV2 target in place of JUCE's own (see
    Source/app/CMakeLists.txt). It keeps JUCE's layout and names so that a diff against JUCE's
    file shows only these changes:

    - Hosts learn every parameter's value. JUCE's wrapper reports a parameter only when it
      changes, so a host that never touched one (jalv's controls, Ardour's property controls)
      shows 0 for it, even after a state was loaded. Here all values are reported after
      instantiation, activation and a state restore, and on a host's patch:Get (one property, or
      all when it names none). ParameterStorage::announceAll / announce mark parameters in
      JUCE's own change cache, so the reports go out through JUCE's existing patch:Set writer at
      the end of run(): the audio thread only reads the parameters' atomic values.
    - A value the host sets and the plug-in does not keep as sent (out of range, between the
      steps of a choice) is reported back as the value the plug-in took, so the host shows
      what the processor reads.
    - Scale points of choices and switches (dsp.ttl) carry the parameter's real value (Key 0 to
      11, Scale 0 to 2) instead of the normalised one (0 to 1) that JUCE writes next to the real
      range, so a host that lists the labels sends the value of the label chosen.
    - deactivate() calls releaseResources() and a later activate() prepareToPlay(), as JUCE's
      VST3 wrapper does on setActive, so the processor ends the notes it left sounding; JUCE's
      are empty.
    - dsp.ttl names the plug-in's class, LUM_LV2_PLUGIN_CLASS from the build, where JUCE writes
      only lv2:Plugin for anything that is not a synth; and foaf:mbox gets the mailto: scheme
      (the company e-mail is a plain address, which Turtle would read as a file beside dsp.ttl).

    Threads are JUCE's: run() on the host's audio thread; activate, deactivate, state store and
    restore never at the same time as run(); the editor on the message thread. Kept in JUCE's
    own format (no clang-format), JUCE's licence below applies to this file.
*/

/*
  ==============================================================================

   This file is part of the JUCE library.
   Copyright (c) 2022 - Raw Material Software Limited

   JUCE is an open source library subject to commercial or open-source
   licensing.

   By using JUCE, you agree to the terms of both the JUCE 7 End-User License
   Agreement and JUCE Privacy Policy.

   End User License Agreement: www.juce.com/juce-7-licence
   Privacy Policy: www.juce.com/juce-privacy-policy

   Or: You may also use this code under the terms of the GPL v3 (see
   www.gnu.org/licenses).

   JUCE IS PROVIDED "AS IS" WITHOUT ANY WARRANTY, AND ALL WARRANTIES, WHETHER
   EXPRESSED OR IMPLIED, INCLUDING MERCHANTABILITY AND FITNESS FOR PURPOSE, ARE
   DISCLAIMED.

  ==============================================================================
*/

#if JucePlugin_Build_LV2 && (! (JUCE_ANDROID || JUCE_IOS))

#ifndef _SCL_SECURE_NO_WARNINGS
 #define _SCL_SECURE_NO_WARNINGS
#endif

#ifndef _CRT_SECURE_NO_WARNINGS
 #define _CRT_SECURE_NO_WARNINGS
#endif

// These three must stand before the first JUCE include: the JUCE headers read them to decide which
// native system headers, Objective-C helpers and X11 headers they pull in.
#define JUCE_CORE_INCLUDE_NATIVE_HEADERS 1
#define JUCE_CORE_INCLUDE_OBJC_HELPERS 1
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>

#include <juce_audio_processors/utilities/juce_FlagCache.h>
#include <juce_audio_processors/format_types/juce_LegacyAudioParameter.cpp>

#include "JuceLV2Defines.h"
#include <juce_audio_processors/format_types/juce_LV2Common.h>

#include <fstream>

// Key under which extension_data hands out RecallFeature, so that a program that has loaded this
// library can ask it to write its own turtle files.
#define JUCE_TURTLE_RECALL_URI "https://lv2-extensions.juce.com/turtle_recall"

#ifndef JucePlugin_LV2URI
 #error "You need to define the JucePlugin_LV2URI value! If you're using the Projucer/CMake, the definition will be written into JuceLV2Defines.h automatically."
#endif

#ifndef LUM_LV2_PLUGIN_CLASS
 #error "LUM_LV2_PLUGIN_CLASS names the plug-in's LV2 class, e.g. \"lv2:ConverterPlugin\""
#endif

namespace juce
{
namespace lv2_client
{

// Stands between the plug-in's URI and the names below it. The plug: prefix in dsp.ttl is built
// with it too, so a parameter written there as plug:x has the same IRI as the one ParameterStorage
// maps at run time.
constexpr auto uriSeparator = ":";
// The UI's IRI. The manifest, ui.ttl and lv2ui_descriptor share this constant, because a host
// matches the descriptor to the turtle by comparing the text.
const auto JucePluginLV2UriUi      = String (JucePlugin_LV2URI) + uriSeparator + "UI";
// Key of the full state in a host's saved session. store() writes under it and retrieve() looks
// for it, so a changed text would leave the sessions saved before unreadable.
const auto JucePluginLV2UriState   = String (JucePlugin_LV2URI) + uriSeparator + "StateString";
// Key of a preset that holds just a program number. The manifest writes it for each program, and
// retrieve() looks for it before the full state.
const auto JucePluginLV2UriProgram = String (JucePlugin_LV2URI) + uriSeparator + "Program";

// Walks the host's feature array up to its closing null pointer; the array itself must not be
// null. URIs are compared as text, since URIDs cannot be had before the map feature has been
// found.
static const LV2_Feature* findMatchingFeature (const LV2_Feature* const* features, const char* uri)
{
    for (auto feature = features; *feature != nullptr; ++feature)
        if (std::strcmp ((*feature)->URI, uri) == 0)
            return *feature;

    return nullptr;
}

static bool hasFeature (const LV2_Feature* const* features, const char* uri)
{
    return findMatchingFeature (features, uri) != nullptr;
}

// Gives the feature's data cast to Data, or a null pointer when the host did not list the feature.
// A feature listed with null data looks the same to the caller.
template <typename Data>
Data findMatchingFeatureData (const LV2_Feature* const* features, const char* uri)
{
    if (const auto* feature = findMatchingFeature (features, uri))
        return static_cast<Data> (feature->data);

    return {};
}

// Stops at the first entry whose value is null, so the options array must be closed by such an
// entry. The key alone is compared; context and subject are not looked at.
static const LV2_Options_Option* findMatchingOption (const LV2_Options_Option* options, LV2_URID urid)
{
    for (auto option = options; option->value != nullptr; ++option)
        if (option->key == urid)
            return option;

    return nullptr;
}

// Links the processor's parameters to the LV2 properties the host sees. Values from the host go
// straight to the parameter. Changes made by the plug-in or its editor just leave bits and a value
// in stateCache, from whichever thread they come, and run() later turns the bits into patch:Set
// messages on the audio thread.
class ParameterStorage : private AudioProcessorListener
{
public:
    ParameterStorage (AudioProcessor& proc, LV2_URID_Map map)
        : processor (proc),
          mapFeature (map),
          legacyParameters (proc, false)
    {
        // The members with initialisers of their own are ready by now, so the cache that the
        // listener callbacks and announceAll() write to exists before the first of them can run.
        processor.addListener (this);
        announceAll();
    }

    ~ParameterStorage() override
    {
        // The processor must still be alive here. LV2PluginInstance declares it before its
        // ParameterStorage and so destroys it afterwards.
        processor.removeListener (this);
    }

    /*  This is the string that will be used to uniquely identify the parameter.

        This string will be written into the plugin's manifest as an IRI, so it must be
        syntactically valid.

        We escape this string rather than writing the user-defined parameter ID directly to avoid
        writing a malformed manifest in the case that user IDs contain spaces or other reserved
        characters. This should allow users to keep the same param IDs for all plugin formats.
    */
    static String getIri (const AudioProcessorParameter& param)
    {
        // Escapes first and replaces second: a space in an ID becomes %20 here, and what the
        // turtle syntax still refuses is replaced in the next step.
        const auto urlSanitised = URL::addEscapeChars (LegacyAudioParameter::getParamID (&param, false), true);
        const auto ttlSanitised = lv2_shared::sanitiseStringAsTtlName (urlSanitised);

        // If this is hit, the parameter ID could not be represented directly in the plugin ttl.
        // We'll replace offending characters with '_'.
        jassert (urlSanitised == ttlSanitised);

        return ttlSanitised;
    }

    // Takes a value in the parameter's real range and stores it normalised. For a choice of 0 to
    // 11, a sent 3.4 snaps to 3 and is stored as 3/11. Reading it back gives 3, which differs from
    // 3.4, so the parameter is marked and the host is told 3. A sent 3 comes back as 3 and nothing
    // is reported.
    void setValueFromHost (LV2_URID urid, float value) noexcept
    {
        const auto it = uridToIndexMap.find (urid);

        if (it == uridToIndexMap.end())
        {
            // No such parameter.
            jassertfalse;
            return;
        }

        if (auto* param = legacyParameters.getParamForIndex ((int) it->second))
        {
            // A parameter without a range of its own is sent as 0 to 1 already, in line with the
            // limits 0.0 and 1.0 that dsp.ttl gives for it.
            const auto scaledValue = [&]
            {
                if (auto* rangedParam = dynamic_cast<RangedAudioParameter*> (param))
                    return rangedParam->convertTo0to1 (value);

                return value;
            }();

            // An unchanged value is not set again, so repeated messages from the host cause no
            // further notifications.
            if (scaledValue != param->getValue())
            {
                // setValueNotifyingHost calls audioProcessorParameterChanged before it returns.
                // Without the flag the host's own value would be marked as a change and sent back
                // to it. The setter restores the flag at the end of this block.
                ScopedValueSetter<bool> scope (ignoreCallbacks, true);
                param->setValueNotifyingHost (scaledValue);
            }

            // The host keeps what it sent; if the parameter took another value, it hears of it.
            if (getValueForHost (*param) != value)
                stateCache.setBits (it->second, newClientValue);
        }
    }

    // Any thread: every parameter's value goes to the host at the end of the next run().
    void announceAll() noexcept
    {
        // Just the bit is set and no value, since run() reads the value from the parameter when it
        // writes the message. Marking a parameter twice before a run() therefore gives one report,
        // with the latest value.
        for (size_t i = 0; i < stateCache.size(); ++i)
            stateCache.setBits (i, newClientValue);
    }

    // Any thread: one parameter's value goes to the host at the end of the next run(); a
    // property that is not one of ours is ignored.
    void announce (LV2_URID urid) noexcept
    {
        const auto it = uridToIndexMap.find (urid);

        if (it != uridToIndexMap.end())
            stateCache.setBits (it->second, newClientValue);
    }

    // The value in the parameter's own range, as the host sees it.
    static float getValueForHost (const AudioProcessorParameter& param) noexcept
    {
        // Must stay the inverse of the conversion in setValueFromHost(), which compares the two
        // values to find out whether the parameter kept what was sent.
        if (auto* rangedParam = dynamic_cast<const RangedAudioParameter*> (&param))
            return rangedParam->convertFrom0to1 (rangedParam->getValue());

        return param.getValue();
    }

    struct Options
    {
        bool parameterValue, gestureBegin, gestureEnd;
    };

    // One bit each, three in all, which is the width given to FlaggedFloatCache<3> below; a fourth
    // flag needs a wider cache. Bits of 5 mean a new value and the end of a gesture.
    static constexpr auto newClientValue = 1 << 0,
                          gestureBegan   = 1 << 1,
                          gestureEnded   = 1 << 2;

    // ifSet visits the parameters that have a bit set and clears the bits as it goes, so a change
    // is handed out once and one that arrives later waits for the next call. The cached float is
    // ignored; the callback gets the parameter and reads it.
    template <typename Callback>
    void forEachChangedParameter (Callback&& callback)
    {
        stateCache.ifSet ([this, &callback] (size_t parameterIndex, float, uint32_t bits)
        {
            const Options options { (bits & newClientValue) != 0,
                                    (bits & gestureBegan)   != 0,
                                    (bits & gestureEnded)   != 0 };

            callback (*legacyParameters.getParamForIndex ((int) parameterIndex),
                      indexToUridMap[parameterIndex],
                      options);
        });
    }

private:
    // Runs on whichever thread changed the parameter, so it does no more than store into the
    // cache. parameterIndex must match the order of legacyParameters, which the first assertion in
    // indexToUridMap checks.
    void audioProcessorParameterChanged (AudioProcessor*, int parameterIndex, float value) override
    {
        if (! ignoreCallbacks)
            stateCache.setValueAndBits ((size_t) parameterIndex, value, newClientValue);
    }

    void audioProcessorParameterChangeGestureBegin (AudioProcessor*, int parameterIndex) override
    {
        if (! ignoreCallbacks)
            stateCache.setBits ((size_t) parameterIndex, gestureBegan);
    }

    void audioProcessorParameterChangeGestureEnd (AudioProcessor*, int parameterIndex) override
    {
        if (! ignoreCallbacks)
            stateCache.setBits ((size_t) parameterIndex, gestureEnded);
    }

    void audioProcessorChanged (AudioProcessor*, const ChangeDetails&) override {}

    AudioProcessor& processor;
    const LV2_URID_Map mapFeature;
    // Order matters from here on, as the initialisers run in the order of declaration:
    // indexToUridMap reads this member and mapFeature, uridToIndexMap reads indexToUridMap, and
    // stateCache takes its size from this member.
    const LegacyAudioParametersWrapper legacyParameters;
    // Position i holds the URID of parameter i, so an index from the cache can be used directly.
    // The mapping is done once here, because the host's map function need not be fit for the audio
    // thread.
    const std::vector<LV2_URID> indexToUridMap = [&]
    {
        std::vector<LV2_URID> result;

        for (auto* param : legacyParameters)
        {
            jassert ((size_t) param->getParameterIndex() == result.size());

            const auto uri  = JucePlugin_LV2URI + String (uriSeparator) + getIri (*param);
            const auto urid = mapFeature.map (mapFeature.handle, uri.toRawUTF8());
            result.push_back (urid);
        }

        // If this is hit, some parameters have duplicate IDs.
        // This may be because the IDs resolve to the same string when removing characters that
        // are invalid in a TTL name.
        jassert (std::set<LV2_URID> (result.begin(), result.end()).size() == result.size());

        return result;
    }();
    // The reverse lookup, for properties that arrive from the host. emplace keeps the first entry,
    // so if two parameters shared a URID, the lower index would answer for both.
    const std::map<LV2_URID, size_t> uridToIndexMap = [&]
    {
        std::map<LV2_URID, size_t> result;
        size_t index = 0;

        for (const auto& urid : indexToUridMap)
            result.emplace (urid, index++);

        return result;
    }();
    FlaggedFloatCache<3> stateCache { (size_t) legacyParameters.getNumParameters() };
    bool ignoreCallbacks = false;

    JUCE_LEAK_DETECTOR (ParameterStorage)
};

// The order is the port numbering: each value is added to the number of audio ports to give the
// port's index. A new kind belongs at the end, so that the others keep their numbers.
enum class PortKind { seqInput, seqOutput, latencyOutput, freeWheelingInput, enabledInput };

// The numbering shared by dsp.ttl and the running plug-in: audio inputs, then audio outputs, then
// the PortKind ports. With 2 inputs and 2 outputs, the inputs are 0 and 1, the outputs 2 and 3,
// seqInput is 4 and enabledInput is 8. With no audio at all, seqInput is 0.
struct PortIndices
{
    PortIndices (int numInputsIn, int numOutputsIn)
        : numInputs (numInputsIn), numOutputs (numOutputsIn) {}

    int getPortIndexForAudioInput (int audioIndex) const noexcept
    {
        return audioIndex;
    }

    int getPortIndexForAudioOutput (int audioIndex) const noexcept
    {
        return audioIndex + numInputs;
    }

    int getPortIndexFor (PortKind p) const noexcept { return getMaxAudioPortIndex() + (int) p; }

    // Audio ports are numbered from 0 to numInputs + numOutputs
    int getMaxAudioPortIndex() const noexcept { return numInputs + numOutputs; }

    int numInputs, numOutputs;
};

//==============================================================================
class PlayHead : public AudioPlayHead
{
public:
    // Holds the host's transport for the block being run. run() drops the old position first, and
    // readNewInfo() fills in a new one if the host sent one, so the processor does not see a stale
    // position.
    PlayHead (LV2_URID_Map mapFeatureIn, double sampleRateIn)
        : parser (mapFeatureIn), sampleRate (sampleRateIn)
    {
    }

    void invalidate() { info = nullopt; }

    void readNewInfo (const LV2_Atom_Event* event)
    {
        // The deprecated atom:Blank has the same layout as atom:Object, so both are read.
        if (event->body.type != mLV2_ATOM__Object && event->body.type != mLV2_ATOM__Blank)
            return;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

        if (object->body.otype != mLV2_TIME__Position)
            return;

        // The query fills in the pointers whose keys the object holds and leaves the others alone,
        // so each must start as null for a missing key to be recognised.
        const LV2_Atom* atomFrame          = nullptr;
        const LV2_Atom* atomSpeed          = nullptr;
        const LV2_Atom* atomBar            = nullptr;
        const LV2_Atom* atomBeat           = nullptr;
        const LV2_Atom* atomBeatUnit       = nullptr;
        const LV2_Atom* atomBeatsPerBar    = nullptr;
        const LV2_Atom* atomBeatsPerMinute = nullptr;

        LV2_Atom_Object_Query query[] { { mLV2_TIME__frame,             &atomFrame },
                                        { mLV2_TIME__speed,             &atomSpeed },
                                        { mLV2_TIME__bar,               &atomBar },
                                        { mLV2_TIME__beat,              &atomBeat },
                                        { mLV2_TIME__beatUnit,          &atomBeatUnit },
                                        { mLV2_TIME__beatsPerBar,       &atomBeatsPerBar },
                                        { mLV2_TIME__beatsPerMinute,    &atomBeatsPerMinute },
                                        LV2_ATOM_OBJECT_QUERY_END };

        lv2_atom_object_query (object, query);

        // Starts from an empty position, so nothing of an earlier event is left when this one has
        // fewer keys.
        info.emplace();

        // Carla always seems to give us an integral 'beat' even though I'd expect
        // it to be a floating-point value

        const auto numerator   = parser.parseNumericAtom<float>   (atomBeatsPerBar);
        const auto denominator = parser.parseNumericAtom<int32_t> (atomBeatUnit);

        // Set only when the host sent both parts; with one missing, the position carries no time
        // signature.
        if (numerator.hasValue() && denominator.hasValue())
            info->setTimeSignature (TimeSignature { (int) *numerator, (int) *denominator });

        // An empty result is passed on as it is, so the processor can tell an unknown tempo, beat
        // or bar from a real 0.
        info->setBpm (parser.parseNumericAtom<float> (atomBeatsPerMinute));
        info->setPpqPosition (parser.parseNumericAtom<double> (atomBeat));
        // A missing speed counts as stopped. A speed other than 0 counts as playing, a negative
        // one included.
        info->setIsPlaying (parser.parseNumericAtom<float> (atomSpeed).orFallback (0.0f) != 0.0f);
        info->setBarCount (parser.parseNumericAtom<int64_t> (atomBar));

        // Samples and seconds come from the same frame count: frame 96000 at 48000 Hz is second 2.
        // Without a frame neither is set.
        if (const auto parsed = parser.parseNumericAtom<int64_t> (atomFrame))
        {
            info->setTimeInSamples (*parsed);
            info->setTimeInSeconds ((double) *parsed / sampleRate);
        }
    }

    Optional<PositionInfo> getPosition() const override
    {
        return info;
    }

private:
    lv2_shared::NumericAtomParser parser;
    Optional<PositionInfo> info;
    double sampleRate;

   // Declares one constant per URI. The ## joins the macro's name, not its text, to the m, so X
   // (LV2_TIME__bar) declares mLV2_TIME__bar and sets it to the URID of the URI behind that name.
   // parser must be declared before these constants, since they call it.
   #define X(str) const LV2_URID m##str = parser.map (str);
    X (LV2_ATOM__Blank)
    X (LV2_ATOM__Object)
    X (LV2_TIME__Position)
    X (LV2_TIME__beat)
    X (LV2_TIME__beatUnit)
    X (LV2_TIME__beatsPerBar)
    X (LV2_TIME__beatsPerMinute)
    X (LV2_TIME__frame)
    X (LV2_TIME__speed)
    X (LV2_TIME__bar)
   #undef X

    JUCE_LEAK_DETECTOR (PlayHead)
};

//==============================================================================
class Ports
{
public:
    // Keeps the pointers to the host's buffers. The host owns the memory and may connect a port to
    // another buffer between two runs, so the pointers have to be read afresh in each run().
    Ports (LV2_URID_Map map, int numInputsIn, int numOutputsIn)
        : forge (map),
          indices (numInputsIn, numOutputsIn),
          mLV2_ATOM__Sequence (map.map (map.handle, LV2_ATOM__Sequence))
    {
        audioBuffers.resize (static_cast<size_t> (numInputsIn + numOutputsIn), nullptr);
    }

    // Tries the PortKind ports first and takes a number below the audio port count as an audio
    // channel: with 2 inputs and 2 outputs, port 3 is the second output and goes to
    // audioBuffers[3]. Just the pointer is stored and nothing is read, as the host may connect a
    // port before it has put data there.
    void connect (int port, void* data)
    {
        // The following is not UB _if_ data really points to an object with the expected type.

        if (port == indices.getPortIndexFor (PortKind::seqInput))
        {
            inputData = static_cast<const LV2_Atom_Sequence*> (data);
        }
        else if (port == indices.getPortIndexFor (PortKind::seqOutput))
        {
            outputData = static_cast<LV2_Atom_Sequence*> (data);
        }
        else if (port == indices.getPortIndexFor (PortKind::latencyOutput))
        {
            latency = static_cast<float*> (data);
        }
        else if (port == indices.getPortIndexFor (PortKind::freeWheelingInput))
        {
            freeWheeling = static_cast<float*> (data);
        }
        else if (port == indices.getPortIndexFor (PortKind::enabledInput))
        {
            enabled = static_cast<float*> (data);
        }
        else if (isPositiveAndBelow (port, indices.getMaxAudioPortIndex()))
        {
            audioBuffers[(size_t) port] = static_cast<float*> (data);
        }
        else
        {
            // This port was not declared!
            jassertfalse;
        }
    }

    // Calls back for the events of the input port in the order the host wrote them. An unconnected
    // port, or one that holds something other than a sequence, yields no events.
    template <typename Callback>
    void forEachInputEvent (Callback&& callback)
    {
        if (inputData != nullptr && inputData->atom.type == mLV2_ATOM__Sequence)
            for (const auto* event : lv2_shared::SequenceIterator { lv2_shared::SequenceWithSize { inputData } })
                callback (event);
    }

    // Points the forge at the host's output buffer. On entry to run() the atom's size field holds
    // the capacity the host gives the buffer, so it must be read here, before the sequence header
    // is written over it.
    void prepareToWrite()
    {
        // Note: Carla seems to have a bug (verified with the eg-fifths plugin) where
        // the output buffer size is incorrect on alternate calls.
        forge.setBuffer (reinterpret_cast<char*> (outputData), outputData->atom.size);
    }

    // The latency port is declared connectionOptional, so the pointer may be null. The number of
    // samples travels as a float, as control port values do.
    void writeLatency (int value)
    {
        if (latency != nullptr)
            *latency = (float) value;
    }

    const float* getBufferForAudioInput (int index) const noexcept
    {
        return audioBuffers[(size_t) indices.getPortIndexForAudioInput (index)];
    }

    float* getBufferForAudioOutput (int index) const noexcept
    {
        return audioBuffers[(size_t) indices.getPortIndexForAudioOutput (index)];
    }

    // Control ports carry floats, so a switch counts as on above 0.5. An unconnected port means
    // real time.
    bool isFreeWheeling() const noexcept
    {
        if (freeWheeling != nullptr)
            return *freeWheeling > 0.5f;

        return false;
    }

    // An unconnected port means enabled, the same as the default of 1.0 that dsp.ttl gives.
    bool isEnabled() const noexcept
    {
        if (enabled != nullptr)
            return *enabled > 0.5f;

        return true;
    }

    lv2_shared::AtomForge forge;
    PortIndices indices;

private:
    static constexpr auto numParamPorts = 3;
    const LV2_Atom_Sequence* inputData = nullptr;
    LV2_Atom_Sequence* outputData = nullptr;
    float* latency = nullptr;
    float* freeWheeling = nullptr;
    float* enabled = nullptr;
    std::vector<float*> audioBuffers;
    const LV2_URID mLV2_ATOM__Sequence;

    JUCE_LEAK_DETECTOR (Ports)
};

// One running plug-in, which the host holds as its LV2_Handle. It owns the processor and turns a
// run() into these steps: read the input sequence, process, copy the audio out, then write
// parameter values, the state notice and MIDI to the output sequence. The UI gets the same object
// through instance access.
class LV2PluginInstance : private AudioProcessorListener
{
public:
    LV2PluginInstance (double sampleRate,
                       int64_t maxBlockSize,
                       const char*,
                       LV2_URID_Map mapFeatureIn)
        : mapFeature (mapFeatureIn),
          playHead (mapFeature, sampleRate)
    {
        processor->addListener (this);
        processor->setPlayHead (&playHead);
        // Prepared here already, so an instance has its sample rate and block size from the start;
        // activate() repeats this only after a deactivate().
        prepare (sampleRate, (int) maxBlockSize);
    }

    void connect (uint32_t port, void* data)
    {
        ports.connect ((int) port, data);
    }

    // After a deactivate(), the processor is prepared again, as JUCE's VST3 wrapper does when
    // it is made active; the host hears every value again as it may have changed them meanwhile.
    void activate()
    {
        // released is false after construction, so the first activate() does not prepare a second
        // time. The sample rate and block size are those the processor still holds from the last
        // prepare().
        if (std::exchange (released, false))
            prepare (processor->getSampleRate(), processor->getBlockSize());

        parameters.announceAll();
    }

    template<typename UnaryFunction>
    static void iterateAudioBuffer (AudioBuffer<float>& ab, UnaryFunction fn)
    {
        float* const* sampleData = ab.getArrayOfWritePointers();

        for (int c = ab.getNumChannels(); --c >= 0;)
            for (int s = ab.getNumSamples(); --s >= 0;)
                fn (sampleData[c][s]);
    }

    // Called from an assertion in run(), which is compiled out of release builds, so the scan of
    // the whole block takes place in debug builds alone.
    static int countNaNs (AudioBuffer<float>& ab) noexcept
    {
        int count = 0;
        iterateAudioBuffer (ab, [&count] (float s)
                                {
                                    if (std::isnan (s))
                                        ++count;
                                });

        return count;
    }

    // One block, on the host's audio thread. The same midi buffer is input and output: it is
    // filled from the host's events, changed by the processor and then written to the output port.
    // Parameter values in the events are set before processing and so hold for the whole block,
    // whatever their frame; MIDI keeps its frame.
    void run (uint32_t numSteps)
    {
        // If this is hit, the host is trying to process more samples than it told us to prepare
        jassert (static_cast<int> (numSteps) <= processor->getBlockSize());

        // What the last block left must go first: midi still holds that block's output, and the
        // play head a position that was true for that block alone.
        midi.clear();
        playHead.invalidate();
        // Gives the buffer the length of this block, since a host may run fewer samples than it
        // prepared for. The processor takes its block length from the buffer: prepared for 1024
        // and run with 300, it sees 300.
        audio.setSize (audio.getNumChannels(), static_cast<int> (numSteps), true, false, true);

        ports.forEachInputEvent ([&] (const LV2_Atom_Event* event)
        {
            struct Callback
            {
                explicit Callback (LV2PluginInstance& s) : self (s) {}

                void setParameter (LV2_URID property, float value) const noexcept
                {
                    self.parameters.setValueFromHost (property, value);
                }

                // The host probably shouldn't send us 'touched' messages.
                void gesture (LV2_URID, bool) const noexcept {}

                LV2PluginInstance& self;
            };

            // An event is shown to the readers below in turn, and each picks out its own kind by
            // the type, so an event of another kind passes by without effect.
            patchSetHelper.processPatchSet (event, Callback { *this });

            answerPatchGet (event);

            playHead.readNewInfo (event);

            // The MIDI bytes lie directly behind the event's header, which is where event + 1
            // points; body.size counts them without the header.
            if (event->body.type == mLV2_MIDI__MidiEvent)
                midi.addEvent (event + 1, static_cast<int> (event->body.size), static_cast<int> (event->time.frames));
        });

        processor->setNonRealtime (ports.isFreeWheeling());

        // The inputs are copied before an output is written, so the host may use one buffer for
        // both an input and an output port.
        for (auto i = 0, end = processor->getTotalNumInputChannels(); i < end; ++i)
            audio.copyFrom (i, 0, ports.getBufferForAudioInput (i), audio.getNumSamples());

        jassert (countNaNs (audio) == 0);

        {
            // suspendProcessing() takes the same lock, so the processor cannot become suspended
            // between the check and the end of the processing.
            const ScopedLock lock { processor->getCallbackLock() };

            if (processor->isSuspended())
            {
                for (auto i = 0, end = processor->getTotalNumOutputChannels(); i < end; ++i)
                {
                    const auto ptr = ports.getBufferForAudioOutput (i);
                    std::fill (ptr, ptr + numSteps, 0.0f);
                }
            }
            else
            {
                const auto isEnabled = ports.isEnabled();

                // A processor with a bypass parameter of its own is processed as usual and does
                // the bypassing itself. Port and parameter are opposites: enabled sets the
                // parameter to 0, disabled sets it to 1. Without such a parameter,
                // processBlockBypassed takes the place of processBlock.
                if (auto* param = processor->getBypassParameter())
                {
                    param->setValueNotifyingHost (isEnabled ? 0.0f : 1.0f);
                    processor->processBlock (audio, midi);
                }
                else if (isEnabled)
                {
                    processor->processBlock (audio, midi);
                }
                else
                {
                    processor->processBlockBypassed (audio, midi);
                }
            }
        }

        // processBlock works in place, so the outputs lie in the first channels of the buffer the
        // inputs were copied to; prepare() made it wide enough for either.
        for (auto i = 0, end = processor->getTotalNumOutputChannels(); i < end; ++i)
        {
            const auto src = audio.getReadPointer (i);
            const auto dst = ports.getBufferForAudioOutput (i);

            // A null pointer is an output the host left unconnected, which dsp.ttl allows for
            // buses that are off by default.
            if (dst != nullptr)
                std::copy (src, src + numSteps, dst);
        }

        // From here on the output sequence is built in the host's buffer. The sequence object
        // opens a frame that the events below are counted into and closes it at the end of run(),
        // so it must stay in scope until the last event is written.
        ports.prepareToWrite();
        auto* forge = ports.forge.get();
        lv2_shared::SequenceFrame sequence { forge, (uint32_t) 0 };

        // Collects what ParameterStorage has marked, including the marks set by this block's own
        // events, so a patch:Get is answered within the same run().
        parameters.forEachChangedParameter ([&] (const AudioProcessorParameter& param,
                                                 LV2_URID paramUrid,
                                                 const ParameterStorage::Options& options)
        {
            const auto sendTouched = [&] (bool state)
            {
                // TODO Implement begin/end change gesture support once it's supported by LV2
                ignoreUnused (state);
            };

            if (options.gestureBegin)
                sendTouched (true);

            if (options.parameterValue)
            {
                lv2_atom_forge_frame_time (forge, 0);

                // Closed at the end of this if block, before the next event begins; an object left
                // open would take that event in as part of its content.
                lv2_shared::ObjectFrame object { forge, (uint32_t) 0, patchSetHelper.mLV2_PATCH__Set };

                lv2_atom_forge_key (forge, patchSetHelper.mLV2_PATCH__property);
                lv2_atom_forge_urid (forge, paramUrid);

                lv2_atom_forge_key (forge, patchSetHelper.mLV2_PATCH__value);
                lv2_atom_forge_float (forge, ParameterStorage::getValueForHost (param));
            }

            if (options.gestureEnd)
                sendTouched (false);
        });

        // The flag is read and cleared in one step, so a change reported by another thread
        // meanwhile is either sent now or kept for the next block.
        if (shouldSendStateChange.exchange (false))
        {
            lv2_atom_forge_frame_time (forge, 0);
            // A temporary that opens and closes at once: the message is an object without keys,
            // and its type alone is the news.
            lv2_shared::ObjectFrame { forge, (uint32_t) 0, mLV2_STATE__StateChanged };
        }

        // MIDI follows the messages at frame 0, because the events of a sequence must be in order
        // of time and the buffer hands out its events by rising sample position.
        for (const auto meta : midi)
        {
            const auto bytes = static_cast<uint32_t> (meta.numBytes);
            lv2_atom_forge_frame_time (forge, meta.samplePosition);
            // The header with the size of the data goes first, then the bytes.
            // lv2_atom_forge_write also adds the padding to a multiple of 8 that the next event
            // needs: a note-on of 3 bytes is followed by 5 bytes of padding.
            lv2_atom_forge_atom (forge, bytes, mLV2_MIDI__MidiEvent);
            lv2_atom_forge_write (forge, meta.data, bytes);
        }

        ports.writeLatency (processor->getLatencySamples());
    }

    // The processor lets go of what it holds and, at its next start, ends the notes it left
    // sounding (a host may deactivate in the middle of a note), as with JUCE's VST3 wrapper.
    void deactivate()
    {
        processor->releaseResources();
        released = true;
    }

    // Saves the processor's whole state as one text value. toBase64Encoding uses JUCE's own form,
    // not standard base64, so retrieve() has to decode it with the matching fromBase64Encoding.
    LV2_State_Status store (LV2_State_Store_Function storeFn,
                            LV2_State_Handle handle,
                            uint32_t,
                            const LV2_Feature* const*)
    {
        MemoryBlock block;
        processor->getStateInformation (block);
        const auto text = block.toBase64Encoding();
        // The size includes the closing zero byte, as LV2 counts it for strings. The flags say
        // that the value can be copied byte by byte and read on another kind of machine, which
        // holds because it is plain text.
        storeFn (handle,
                 mJucePluginLV2UriState,
                 text.toRawUTF8(),
                 text.getNumBytesAsUTF8() + 1,
                 mLV2_ATOM__String,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);

        return LV2_STATE_SUCCESS;
    }

    // Looks for a program number first, as a preset from the manifest holds it, and for the full
    // state second, as store() saves it. When neither key is there, or the state is not a string,
    // the processor is left as it was and the host gets an error.
    LV2_State_Status retrieve (LV2_State_Retrieve_Function retrieveFn,
                               LV2_State_Handle handle,
                               uint32_t,
                               const LV2_Feature* const*)
    {
        size_t size = 0;
        uint32_t type = 0;
        uint32_t dataFlags = 0;

        // Try retrieving a port index (if this is a 'program' preset).
        const auto* programData = retrieveFn (handle, mJucePluginLV2UriProgram, &size, &type, &dataFlags);

        // Type and size are both checked before the bytes are read as a number. readUnaligned is
        // used because the address comes from the host, with no promise of alignment.
        if (programData != nullptr && type == mLV2_ATOM__Int && size == sizeof (int32_t))
        {
            const auto programIndex = readUnaligned<int32_t> (programData);
            processor->setCurrentProgram (programIndex);
            return LV2_STATE_SUCCESS;
        }

        // This doesn't seem to be a 'program' preset, try setting the full state from a string instead.
        const auto* data = retrieveFn (handle, mJucePluginLV2UriState, &size, &type, &dataFlags);

        if (data == nullptr)
            return LV2_STATE_ERR_NO_PROPERTY;

        if (type != mLV2_ATOM__String)
            return LV2_STATE_ERR_BAD_TYPE;

        // The size given by the host bounds the read, and the String ends at the closing zero byte
        // that is counted in it.
        String text (static_cast<const char*> (data), (size_t) size);
        MemoryBlock block;
        block.fromBase64Encoding (text);
        processor->setStateInformation (block.getData(), (int) block.getSize());

        // The state's values go to the host, which otherwise knows only those it set itself.
        parameters.announceAll();

        return LV2_STATE_SUCCESS;
    }

    // The caller owns the editor, while the processor remembers it as its active one.
    // editorBeingDeleted() must therefore be called before the editor is deleted, which
    // ~LV2UIInstance does.
    std::unique_ptr<AudioProcessorEditor> createEditor()
    {
        return std::unique_ptr<AudioProcessorEditor> (processor->createEditorIfNeeded());
    }

    void editorBeingDeleted (AudioProcessorEditor* editor)
    {
        processor->editorBeingDeleted (editor);
    }

    // Used by both the running plug-in and RecallFeature, so the turtle files describe the same
    // channels, and with them the same port numbers, that a running instance has.
    static std::unique_ptr<AudioProcessor> createProcessorInstance()
    {
        auto result = createPluginFilterOfType (AudioProcessor::wrapperType_LV2);

       #if defined (JucePlugin_PreferredChannelConfigurations)
        constexpr short channelConfigurations[][2] { JucePlugin_PreferredChannelConfigurations };

        static_assert (numElementsInArray (channelConfigurations) > 0,
                       "JucePlugin_PreferredChannelConfigurations must contain at least one entry");
        static_assert (channelConfigurations[0][0] > 0 || channelConfigurations[0][1] > 0,
                       "JucePlugin_PreferredChannelConfigurations must have at least one input or output channel");
        // The first configuration in the list is the one applied. 44100 and 1024 are just starting
        // values: for a running plug-in, prepare() replaces them with the host's.
        result->setPlayConfigDetails (channelConfigurations[0][0], channelConfigurations[0][1], 44100.0, 1024);

        // setPlayConfigDetails returns nothing, so the channel counts are read back to see whether
        // the processor took them.
        const auto desiredChannels = std::make_tuple (channelConfigurations[0][0], channelConfigurations[0][1]);
        const auto actualChannels  = std::make_tuple (result->getTotalNumInputChannels(), result->getTotalNumOutputChannels());

        if (desiredChannels != actualChannels)
            Logger::outputDebugString ("Failed to apply requested channel configuration!");
       #else
        // Buses that are off by default are switched on too, so that their channels are counted
        // and get ports.
        result->enableAllBuses();
       #endif

        return result;
    }

private:
    // Left empty because ParameterStorage listens to the same processor for these changes.
    void audioProcessorParameterChanged (AudioProcessor*, int, float) override {}

    // May run on another thread than run(), so it just sets an atomic flag, which the next run()
    // turns into a state:StateChanged message.
    void audioProcessorChanged (AudioProcessor*, const ChangeDetails& details) override
    {
        // Only check for non-parameter state here because:
        // - Latency is automatically written every block.
        // - There's no way for an LV2 plugin to report an internal program change.
        // - Parameter info is hard-coded in the plugin's turtle description.
        if (details.nonParameterStateChanged)
            shouldSendStateChange = true;
    }

    // The rate and block size are stored in the processor before prepareToPlay, which may already
    // ask for them; activate() also reads them back from there.
    void prepare (double sampleRate, int maxBlockSize)
    {
        jassert (processor != nullptr);
        processor->setRateAndBufferSizeDetails (sampleRate, maxBlockSize);
        processor->prepareToPlay (sampleRate, maxBlockSize);

        // processBlock gets one buffer for input and output, so it needs the larger of the two
        // counts: 1 input and 2 outputs make 2 channels.
        const auto numChannels = jmax (processor->getTotalNumInputChannels(),
                                       processor->getTotalNumOutputChannels());

        // Space is reserved now so that usual amounts of MIDI need no allocation on the audio
        // thread.
        midi.ensureSize (8192);
        audio.setSize (numChannels, maxBlockSize);
        audio.clear();
    }

    LV2_URID map (StringRef uri) const { return mapFeature.map (mapFeature.handle, uri); }

    // A host's patch:Get for the plug-in asks for the value of one property, or of all of them
    // when it names none. Audio thread: only marks the parameters to report.
    void answerPatchGet (const LV2_Atom_Event* event) noexcept
    {
        if (event->body.type != mLV2_ATOM__Object && event->body.type != mLV2_ATOM__Blank)
            return;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

        if (object->body.otype != mLV2_PATCH__Get)
            return;

        // A request without a property leaves that pointer null, which is how a request for all
        // values is recognised below.
        const LV2_Atom* subject  = nullptr;
        const LV2_Atom* property = nullptr;
        LV2_Atom_Object_Query query[] { { mLV2_PATCH__subject,  &subject },
                                        { mLV2_PATCH__property, &property },
                                        LV2_ATOM_OBJECT_QUERY_END };
        lv2_atom_object_query (object, query);

        if (! patchSetHelper.isPlugin (subject))
            return;

        // A property given as something other than a URID cannot be looked up and gets no answer.
        if (property == nullptr)
            parameters.announceAll();
        else if (property->type == mLV2_ATOM__URID)
            parameters.announce (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
    }

    // Members are built in this order and destroyed in reverse. JUCE must be running before the
    // processor is created. The processor must exist before parameters and ports, which read it
    // when they are built, and must outlive parameters, whose destructor removes a listener from
    // it.
    ScopedJuceInitialiser_GUI scopedJuceInitialiser;

   #if JUCE_LINUX || JUCE_BSD
    // Runs JUCE's message loop on a thread of its own, as a host on these systems does not run it
    // for the plug-in. The instances in a process share it, and HostDrivenEventLoop takes over
    // from it while a UI is open.
    SharedResourcePointer<MessageThread> messageThread;
   #endif

    std::unique_ptr<AudioProcessor> processor = createProcessorInstance();
    const LV2_URID_Map mapFeature;
    ParameterStorage parameters { *processor, mapFeature };
    Ports ports { mapFeature,
                  processor->getTotalNumInputChannels(),
                  processor->getTotalNumOutputChannels() };
    lv2_shared::PatchSetHelper patchSetHelper { mapFeature, JucePlugin_LV2URI };
    PlayHead playHead;
    MidiBuffer midi;
    AudioBuffer<float> audio;
    std::atomic<bool> shouldSendStateChange { false };
    bool released = false;

   // The same scheme as in PlayHead, with the map() above doing the mapping, so mapFeature has to
   // be declared before these. Mapping once here leaves run() with plain integer comparisons.
   #define X(str) const LV2_URID m##str = map (str);
    X (JucePluginLV2UriProgram)
    X (JucePluginLV2UriState)
    X (LV2_ATOM__Int)
    X (LV2_ATOM__String)
    X (LV2_BUF_SIZE__maxBlockLength)
    X (LV2_BUF_SIZE__sequenceSize)
    X (LV2_MIDI__MidiEvent)
    X (LV2_PATCH__Set)
    X (LV2_PATCH__Get)
    X (LV2_PATCH__subject)
    X (LV2_PATCH__property)
    X (LV2_ATOM__Object)
    X (LV2_ATOM__Blank)
    X (LV2_ATOM__URID)
    X (LV2_STATE__StateChanged)
   #undef X

    JUCE_LEAK_DETECTOR (LV2PluginInstance)
};

//==============================================================================
struct RecallFeature
{
    // Called through the struct that extension_data returns, with the library's path and without a
    // plug-in instance. It creates a processor, lets the writers describe it in .ttl files next to
    // the library, and returns 0 for success or 1 for failure. The first writer to fail ends the
    // work, as all_of stops there, and its message goes to standard error.
    int (*doRecall) (const char*) = [] (const char* libraryPath) -> int
    {
        // Must come before the processor, and the editor that writeUiTtl creates, since both may
        // need JUCE's message manager; it is destroyed after them.
        const ScopedJuceInitialiser_GUI scope;
        const auto processor = LV2PluginInstance::createProcessorInstance();

        const String pathString { CharPointer_UTF8 { libraryPath } };

        const auto absolutePath = File::isAbsolutePath (pathString) ? File (pathString)
                                                                    : File::getCurrentWorkingDirectory().getChildFile (pathString);

        const auto writers = { writeManifestTtl, writeDspTtl, writeUiTtl };

        const auto wroteSuccessfully = [&processor, &absolutePath] (auto* fn)
        {
            const auto result = fn (*processor, absolutePath);

            if (! result.wasOk())
                std::cerr << result.getErrorMessage() << '\n';

            return result.wasOk();
        };

        return std::all_of (writers.begin(), writers.end(), wroteSuccessfully) ? 0 : 1;
    };

private:
    // The company e-mail as a mailbox IRI: a plain address gets the mailto: scheme.
    static String getMailboxUri()
    {
        const String email (JucePlugin_ManufacturerEmail);
        return email.isEmpty() || email.startsWith ("mailto:") ? email : "mailto:" + email;
    }

    // The name counts from 1 while the program index counts from 0, so program 0 is preset1.
    static String getPresetUri (int index)
    {
        return JucePlugin_LV2URI + String (uriSeparator) + "preset" + String (index + 1);
    }

    // Puts the file next to the library, which is where the manifest's relative links to dsp.ttl
    // and ui.ttl lead.
    static FileOutputStream openStream (const File& libraryPath, StringRef name)
    {
        return FileOutputStream { libraryPath.getSiblingFile (name + ".ttl") };
    }

    // A FileOutputStream opens an existing file at its end. Going back to the start and cutting
    // the file there removes the text of an earlier run, which would otherwise stay in front of
    // the new one.
    static Result prepareStream (FileOutputStream& stream)
    {
        if (const auto result = stream.getStatus(); ! result)
            return result;

        stream.setPosition (0);
        stream.truncate();
        return Result::ok();
    }

    // Writes the file a host reads first. It names the plug-in, its UI and its presets and refers
    // to the other files for the rest. The library's file name is escaped because it is written as
    // an IRI.
    static Result writeManifestTtl (AudioProcessor& proc, const File& libraryPath)
    {
        auto os = openStream (libraryPath, "manifest");

        if (const auto result = prepareStream (os); ! result)
            return result;

        os << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
              "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
              "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
              "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
              "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
              "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n"
              "\n"
              "<" JucePlugin_LV2URI ">\n"
              "\ta lv2:Plugin ;\n"
              "\tlv2:binary <" << URL::addEscapeChars (libraryPath.getFileName(), false) << "> ;\n"
              "\trdfs:seeAlso <dsp.ttl> .\n";

        if (proc.hasEditor())
        {
           #if JUCE_MAC
            #define JUCE_LV2_UI_KIND "CocoaUI"
           #elif JUCE_WINDOWS
            #define JUCE_LV2_UI_KIND "WindowsUI"
           #elif JUCE_LINUX || JUCE_BSD
            #define JUCE_LV2_UI_KIND "X11UI"
           #else
            #error "LV2 UI is unsupported on this platform"
           #endif

            // The UI is a second subject with the same binary, as one library exports both
            // lv2_descriptor and lv2ui_descriptor.
            os << "\n"
                  "<" << JucePluginLV2UriUi << ">\n"
                  "\ta ui:" JUCE_LV2_UI_KIND " ;\n"
                  "\tlv2:binary <" << URL::addEscapeChars (libraryPath.getFileName(), false) << "> ;\n"
                  "\trdfs:seeAlso <ui.ttl> .\n"
                  "\n";
        }

        // Each program becomes a preset whose state is just its number under the Program key, the
        // one retrieve() looks for first. Program 2 gives preset3 with the value 2, and loading it
        // calls setCurrentProgram (2).
        for (auto i = 0, end = proc.getNumPrograms(); i < end; ++i)
        {
            os << "<" << getPresetUri (i) << ">\n"
                  "\ta pset:Preset ;\n"
                  "\tlv2:appliesTo <" JucePlugin_LV2URI "> ;\n"
                  "\trdfs:label \"" << proc.getProgramName (i) << "\" ;\n"
                  "\tstate:state [ <" << JucePluginLV2UriProgram << "> \"" << i << "\"^^xsd:int ; ] .\n"
                  "\n";
        }

        return Result::ok();
    }

    // Lists a group before its subgroups, each followed by its own: a root with A, which holds B,
    // and C gives root, A, B, C. The vector is moved into each call and back out, so it is not
    // copied at each level.
    static std::vector<const AudioProcessorParameterGroup*> findAllSubgroupsDepthFirst (const AudioProcessorParameterGroup& group,
                                                                                        std::vector<const AudioProcessorParameterGroup*> foundSoFar = {})
    {
        foundSoFar.push_back (&group);

        for (auto* node : group)
        {
            if (auto* subgroup = node->getGroup())
                foundSoFar = findAllSubgroupsDepthFirst (*subgroup, std::move (foundSoFar));
        }

        return foundSoFar;
    }

    using GroupSymbolMap = std::map<const AudioProcessorParameterGroup*, String>;

    // Climbs from the group to the root and puts each ID in front of what it has so far. For B
    // inside A, whose separator is |, the calls carry B and then A|B, which the root returns. The
    // root has no parent, so its own ID is left out.
    static String getFlattenedGroupSymbol (const AudioProcessorParameterGroup& group, String symbol = "")
    {
        if (auto* parent = group.getParent())
            return getFlattenedGroupSymbol (*parent, group.getID() + (symbol.isEmpty() ? "" : group.getSeparator() + symbol));

        return symbol;
    }

    // Turns the group's path into a valid LV2 symbol: A|B becomes paramgroup_A_B. The prefix keeps
    // a symbol from starting with a digit and from meeting the input_group_ and output_group_
    // names of the buses. The root group gets an empty symbol, which the writers take as no group.
    static String getSymbolForGroup (const AudioProcessorParameterGroup& group)
    {
        const String allowedCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789");
        const auto base = getFlattenedGroupSymbol (group);

        if (base.isEmpty())
            return {};

        String copy;

        for (const auto character : base)
            copy << String::charToString (allowedCharacters.containsChar (character) ? character : (juce_wchar) '_');

        return "paramgroup_" +  copy;
    }

    // Different groups can end up with the same symbol, as A|B and A_B do, so the second of them
    // gets paramgroup_A_B_2 and a third would get _3. The map is sorted by address and not by the
    // tree, so nothing may count on the order in which it lists the groups.
    static GroupSymbolMap getGroupsAndSymbols (const std::vector<const AudioProcessorParameterGroup*>& groups)
    {
        std::set<String> symbols;
        GroupSymbolMap result;

        for (const auto& group : groups)
        {
            const auto symbol = [&]
            {
                const auto idealSymbol = getSymbolForGroup (*group);

                if (symbols.find (idealSymbol) == symbols.cend())
                    return idealSymbol;

                for (auto i = 2; i < std::numeric_limits<int>::max(); ++i)
                {
                    const auto toTest = idealSymbol + "_" + String (i);

                    if (symbols.find (toTest) == symbols.cend())
                        return toTest;
                }

                jassertfalse;
                return String();
            }();

            symbols.insert (symbol);
            result.emplace (group, symbol);
        }

        return result;
    }

    // Visits just the parameters that sit directly in each group. Subgroups have entries of their
    // own in the map, so going down into them here would visit their parameters twice.
    template <typename Fn>
    static void visitAllParameters (const GroupSymbolMap& groups, Fn&& fn)
    {
        for (const auto& group : groups)
            for (const auto* node : *group.first)
                if (auto* param = node->getParameter())
                    fn (group.second, *param);
    }

    // Describes the parameters, their groups, the buses and then the plug-in itself with its
    // ports. What is declared here must agree with the running code, so the parameter names come
    // from ParameterStorage::getIri and the port numbers from PortIndices, which the running
    // plug-in uses too.
    static Result writeDspTtl (AudioProcessor& proc, const File& libraryPath)
    {
        auto os = openStream (libraryPath, "dsp");

        if (const auto result = prepareStream (os); ! result)
            return result;

        os << "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
              "@prefix bufs:  <http://lv2plug.in/ns/ext/buf-size#> .\n"
              "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
              "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
              "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
              "@prefix midi:  <http://lv2plug.in/ns/ext/midi#> .\n"
              "@prefix opts:  <http://lv2plug.in/ns/ext/options#> .\n"
              "@prefix param: <http://lv2plug.in/ns/ext/parameters#> .\n"
              "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
              "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
              "@prefix plug:  <" JucePlugin_LV2URI << uriSeparator << "> .\n"
              "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
              "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
              "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
              "@prefix rsz:   <http://lv2plug.in/ns/ext/resize-port#> .\n"
              "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
              "@prefix time:  <http://lv2plug.in/ns/ext/time#> .\n"
              "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
              "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
              "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n"
              "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n"
              "\n";

        // Built with the same arguments as in ParameterStorage, so both see the same parameters
        // and IDs.
        LegacyAudioParametersWrapper legacyParameters (proc, false);

        const auto allGroups = findAllSubgroupsDepthFirst (legacyParameters.getGroup());
        const auto groupsAndSymbols = getGroupsAndSymbols (allGroups);

        // Writes one parameter as a property. The statements end with ; so that another can
        // follow, except lv2:maximum: what comes after it depends on whether scale points are
        // written, and the closing full stop is added last.
        const auto parameterVisitor = [&] (const String& symbol,
                                           const AudioProcessorParameter& param)
        {
            os << "plug:" << ParameterStorage::getIri (param) << "\n"
                  "\ta lv2:Parameter ;\n"
                  "\trdfs:label \"" << param.getName (1024) << "\" ;\n";

            if (symbol.isNotEmpty())
                os << "\tpg:group plug:" << symbol << " ;\n";

            os << "\trdfs:range atom:Float ;\n";

            if (auto* rangedParam = dynamic_cast<const RangedAudioParameter*> (&param))
            {
                // Default and limits are in the parameter's real range, the unit in which
                // patch:Set values travel in both directions.
                os << "\tlv2:default " << rangedParam->convertFrom0to1 (rangedParam->getDefaultValue()) << " ;\n"
                      "\tlv2:minimum " << rangedParam->getNormalisableRange().start << " ;\n"
                      "\tlv2:maximum " << rangedParam->getNormalisableRange().end;
            }
            else
            {
                os << "\tlv2:default " << param.getDefaultValue() << " ;\n"
                      "\tlv2:minimum 0.0 ;\n"
                      "\tlv2:maximum 1.0";
            }

            // Avoid writing out loads of scale points for parameters with lots of steps
            constexpr auto stepLimit = 1000;
            const auto numSteps = param.getNumSteps();

            // At least 2 steps are needed, or maxIndex would be 0 and the division below would
            // divide by 0. From 1000 steps on, no scale points are written.
            if (param.isDiscrete() && 2 <= numSteps && numSteps < stepLimit)
            {
                os << "\t ;\n"
                      "\tlv2:portProperty lv2:enumeration " << (param.isBoolean() ? ", lv2:toggled " : "") << ";\n"
                      "\tlv2:scalePoint ";

                const auto maxIndex = numSteps - 1;

                for (int i = 0; i < numSteps; ++i)
                {
                    // Spreads the steps evenly over 0 to 1. Of 12 steps, step 3 is 3 / 11, about
                    // 0.273, which convertFrom0to1 turns back into 3 for a choice of 0 to 11, and
                    // getText gives the label that belongs to it.
                    const auto normalised = (float) i / (float) maxIndex;
                    const auto text = param.getText (normalised, 1024);

                    // The point sits on the value the host sends for it, in the parameter's range.
                    const auto value = [&]
                    {
                        if (auto* rangedParam = dynamic_cast<const RangedAudioParameter*> (&param))
                            return rangedParam->convertFrom0to1 (normalised);

                        return normalised;
                    }();

                    os << (i != 0 ? ", " : "") << "[\n"
                          "\t\trdfs:label \"" << text << "\" ;\n"
                          "\t\trdf:value " << value << " ;\n"
                          "\t]";
                }
            }

            os << " .\n\n";
        };

        visitAllParameters (groupsAndSymbols, parameterVisitor);

        // Describes the groups that the parameters above refer to by symbol; the root has an empty
        // symbol and is left out.
        for (const auto& groupInfo : groupsAndSymbols)
        {
            if (groupInfo.second.isEmpty())
                continue;

            os << "plug:" << groupInfo.second << "\n"
                  "\ta pg:Group ;\n";

            if (auto* parent = groupInfo.first->getParent())
            {
                // A group directly under the root gets no pg:subGroupOf, as the root is not
                // written and the link would lead nowhere.
                if (parent->getParent() != nullptr)
                {
                    const auto it = groupsAndSymbols.find (parent);

                    if (it != groupsAndSymbols.cend())
                        os << "\tpg:subGroupOf plug:" << it->second << " ;\n";
                }
            }

            os << "\tlv2:symbol \"" << groupInfo.second << "\" ;\n"
                  "\tlv2:name \"" << groupInfo.first->getName() << "\" .\n\n";
        }

        // Gives the start of a bus's symbol; the number added to it counts from 1. The group, the
        // main bus and the ports must all form the same name from it: the first input bus is
        // input_group_1.
        const auto getBaseBusName = [] (bool isInput) { return isInput ? "input_group_" : "output_group_"; };

        for (const auto isInput : { true, false })
        {
            const auto baseBusName = getBaseBusName (isInput);
            const auto groupKind = isInput ? "InputGroup" : "OutputGroup";
            const auto busCount = proc.getBusCount (isInput);

            for (auto i = 0; i < busCount; ++i)
            {
                if (const auto* bus = proc.getBus (isInput, i))
                {
                    os << "plug:" << baseBusName << (i + 1) << "\n"
                          "\ta pg:" << groupKind << " ;\n"
                          "\tlv2:name \"" << bus->getName() << "\" ;\n"
                          "\tlv2:symbol \"" << baseBusName  << (i + 1) << "\" .\n\n";
                }
            }
        }

        os << "<" JucePlugin_LV2URI ">\n";

        if (proc.hasEditor())
            os << "\tui:ui <" << JucePluginLV2UriUi << "> ;\n";

        const auto versionParts = StringArray::fromTokens (JucePlugin_VersionString, ".", "");

        // Counts the parts from the end, so 1.2.3 gives minor 2 and micro 3. With a single part,
        // the index for the minor version is -1, for which StringArray returns an empty string,
        // and the result is 0.
        const auto getVersionOrZero = [&] (int indexFromBack)
        {
            const auto str = versionParts[versionParts.size() - indexFromBack];
            return str.isEmpty() ? 0 : str.getIntValue();
        };

        const auto minorVersion = getVersionOrZero (2);
        const auto microVersion = getVersionOrZero (1);

        os << "\ta "
             #if JucePlugin_IsSynth
              "lv2:InstrumentPlugin"
             #else
              "lv2:Plugin , " LUM_LV2_PLUGIN_CLASS
             #endif
              " ;\n"
              "\tdoap:name \"" JucePlugin_Name "\" ;\n"
              "\tdoap:description \"" JucePlugin_Desc "\" ;\n"
              "\tlv2:minorVersion " << minorVersion << " ;\n"
              "\tlv2:microVersion " << microVersion << " ;\n"
              "\tdoap:maintainer [\n"
              "\t\ta foaf:Person ;\n"
              "\t\tfoaf:name \"" JucePlugin_Manufacturer "\" ;\n"
              "\t\tfoaf:homepage <" JucePlugin_ManufacturerWebsite "> ;\n"
              "\t\tfoaf:mbox <" << getMailboxUri() << "> ;\n"
              "\t] ;\n"
              "\tdoap:release [\n"
              "\t\ta doap:Version ;\n"
              "\t\tdoap:revision \"" JucePlugin_VersionString "\" ;\n"
              "\t] ;\n"
              "\tlv2:optionalFeature\n"
              "\t\tlv2:hardRTCapable ;\n"
              "\tlv2:extensionData\n"
              "\t\tstate:interface ;\n"
              "\tlv2:requiredFeature\n"
              "\t\turid:map ,\n"
              "\t\topts:options ,\n"
              "\t\tbufs:boundedBlockLength ;\n";

        // The first bus of each direction is the main one, hence the fixed 1. A direction without
        // buses gets no line.
        for (const auto isInput : { true, false })
        {
            const auto kind = isInput ? "mainInput" : "mainOutput";

            if (proc.getBusCount (isInput) > 0)
                os << "\tpg:" << kind << " plug:" << getBaseBusName (isInput) << "1 ;\n";
        }

        // Each parameter is listed as both writable and readable, since patch:Set carries its
        // value in both directions. Without parameters the lines are left out, as a predicate
        // needs at least one object.
        if (legacyParameters.size() != 0)
        {
            for (const auto header : { "writable", "readable" })
            {
                os << "\tpatch:" << header;

                bool isFirst = true;

                for (const auto* param : legacyParameters)
                {
                    os << (isFirst ? "" : " ,") << "\n\t\tplug:" << ParameterStorage::getIri (*param);
                    isFirst = false;
                }

                os << " ;\n";
            }
        }

        // Opens the first port. Each audio channel below ends with ] , [ and so opens the next
        // port, which works out because the sequence input port follows in every case.
        os << "\tlv2:port [\n";

        const PortIndices indices (proc.getTotalNumInputChannels(),
                                   proc.getTotalNumOutputChannels());

        // channelDesignationMap leads from an LV2 designation to a JUCE channel type, while the
        // ports need the other direction. If two designations share a type, emplace keeps the
        // first.
        const auto designationMap = [&]
        {
            std::map<AudioChannelSet::ChannelType, String> result;

            for (const auto& pair : lv2_shared::channelDesignationMap)
                result.emplace (pair.second, pair.first);

            return result;
        }();

        // TODO add support for specific audio group kinds
        for (const auto isInput : { true, false })
        {
            const auto baseBusName = getBaseBusName (isInput);
            const auto portKind = isInput ? "InputPort" : "OutputPort";
            const auto portName = isInput ? "Audio In " : "Audio Out ";
            const auto portSymbol = isInput ? "audio_in_" : "audio_out_";
            const auto busCount = proc.getBusCount (isInput);

            // Runs on across the buses of one direction, because the ports are numbered over all
            // of them. With two stereo input buses, the first channel of the second bus has port
            // index 2 and the symbol audio_in_3.
            auto channelCounter = 0;

            for (auto busIndex = 0; busIndex < busCount; ++busIndex)
            {
                if (const auto* bus = proc.getBus (isInput, busIndex))
                {
                    const auto channelCount = bus->getNumberOfChannels();
                    const auto optionalBus = ! bus->isEnabledByDefault();

                    for (auto channelIndex = 0; channelIndex < channelCount; ++channelIndex, ++channelCounter)
                    {
                        const auto portIndex = isInput ? indices.getPortIndexForAudioInput (channelCounter)
                                                       : indices.getPortIndexForAudioOutput (channelCounter);

                        os << "\t\ta lv2:" << portKind << " , lv2:AudioPort ;\n"
                              "\t\tlv2:index " << portIndex << " ;\n"
                              "\t\tlv2:symbol \"" << portSymbol << (channelCounter + 1) << "\" ;\n"
                              "\t\tlv2:name \"" << portName << (channelCounter + 1) << "\" ;\n"
                              "\t\tpg:group plug:" << baseBusName << (busIndex + 1) << " ;\n";

                        if (optionalBus)
                            os << "\t\tlv2:portProperty lv2:connectionOptional ;\n";

                        const auto designation = bus->getCurrentLayout().getTypeOfChannel (channelIndex);
                        const auto it = designationMap.find (designation);

                        if (it != designationMap.end())
                            os << "\t\tlv2:designation <" << it->second << "> ;\n";

                        os << "\t] , [\n";
                    }
                }
            }
        }

        // In the event that the plugin decides to send all of its parameters in one go,
        // we should ensure that the output buffer is large enough to accommodate, with some
        // extra room for the sequence header, MIDI messages etc..
        const auto patchSetSizeBytes = 72;
        const auto additionalSize = 8192;
        // With 10 parameters this is 10 * 72 + 8192 = 8912 bytes. A change to the messages that
        // run() writes has to be followed in the 72 above.
        const auto atomPortMinSize = proc.getParameters().size() * patchSetSizeBytes + additionalSize;

        os << "\t\ta lv2:InputPort , atom:AtomPort ;\n"
              "\t\trsz:minimumSize " << atomPortMinSize << " ;\n"
              "\t\tatom:bufferType atom:Sequence ;\n"
              "\t\tatom:supports\n";

       #if ! JucePlugin_IsSynth && ! JucePlugin_IsMidiEffect
        // For a synth or a MIDI effect this condition is not compiled in, and MIDI is listed in
        // any case.
        if (proc.acceptsMidi())
       #endif
            os << "\t\t\tmidi:MidiEvent ,\n";

        os << "\t\t\tpatch:Message ,\n"
              "\t\t\ttime:Position ;\n"
              "\t\tlv2:designation lv2:control ;\n"
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::seqInput) << " ;\n"
              "\t\tlv2:symbol \"in\" ;\n"
              "\t\tlv2:name \"In\" ;\n"
              "\t] , [\n"
              "\t\ta lv2:OutputPort , atom:AtomPort ;\n"
              "\t\trsz:minimumSize " << atomPortMinSize << " ;\n"
              "\t\tatom:bufferType atom:Sequence ;\n"
              "\t\tatom:supports\n";

       #if ! JucePlugin_IsMidiEffect
        if (proc.producesMidi())
       #endif
            os << "\t\t\tmidi:MidiEvent ,\n";

        os << "\t\t\tpatch:Message ;\n"
              "\t\tlv2:designation lv2:control ;\n"
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::seqOutput) << " ;\n"
              "\t\tlv2:symbol \"out\" ;\n"
              "\t\tlv2:name \"Out\" ;\n"
              "\t] , [\n"
              "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
              "\t\tlv2:designation lv2:latency ;\n"
              "\t\tlv2:symbol \"latency\" ;\n"
              "\t\tlv2:name \"Latency\" ;\n"
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::latencyOutput) << " ;\n"
              "\t\tlv2:portProperty lv2:reportsLatency , lv2:integer , lv2:connectionOptional , pprop:notOnGUI ;\n"
              "\t\tunits:unit units:frame ;\n"
              "\t] , [\n"
              "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
              "\t\tlv2:designation lv2:freeWheeling ;\n"
              "\t\tlv2:symbol \"freeWheeling\" ;\n"
              "\t\tlv2:name \"Free Wheeling\" ;\n"
              "\t\tlv2:default 0.0 ;\n"
              "\t\tlv2:minimum 0.0 ;\n"
              "\t\tlv2:maximum 1.0 ;\n"
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::freeWheelingInput) << " ;\n"
              "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
              "\t] , [\n"
              "\t\ta lv2:InputPort , lv2:ControlPort ;\n"
              "\t\tlv2:designation lv2:enabled ;\n"
              "\t\tlv2:symbol \"enabled\" ;\n"
              "\t\tlv2:name \"Enabled\" ;\n"
              "\t\tlv2:default 1.0 ;\n"
              "\t\tlv2:minimum 0.0 ;\n"
              "\t\tlv2:maximum 1.0 ;\n"
              "\t\tlv2:index " << indices.getPortIndexFor (PortKind::enabledInput) << " ;\n"
              "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprop:notOnGUI ;\n"
              "\t] ;\n"
              "\topts:supportedOption\n"
              "\t\tbufs:maxBlockLength .\n";

        return Result::ok();
    }

    // Without an editor no file is written and the result is still a success, in step with the
    // manifest, which then does not mention ui.ttl.
    static Result writeUiTtl (AudioProcessor& proc, const File& libraryPath)
    {
        if (! proc.hasEditor())
            return Result::ok();

        auto os = openStream (libraryPath, "ui");

        if (const auto result = prepareStream (os); ! result)
            return result;

        // Whether the editor can be resized is known only from a real one, so one is created.
        // createEditor hands over ownership, and the editor is deleted at the end of this
        // function, while the processor still exists.
        const auto editorInstance = rawToUniquePtr (proc.createEditor());
        const auto resizeFeatureString = editorInstance->isResizable() ? "ui:resize" : "ui:noUserResize";

        // The required features are those the UI depends on: its instantiate function returns null
        // without the plug-in instance or the parent window, and on Linux and BSD the idle calls
        // are what processes JUCE's events while the UI is open.
        os << "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .\n"
              "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
              "@prefix param: <http://lv2plug.in/ns/ext/parameters#> .\n"
              "@prefix ui:   <http://lv2plug.in/ns/extensions/ui#> .\n"
              "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
              "\n"
              "<" << JucePluginLV2UriUi << ">\n"
              "\tlv2:extensionData\n"
             #if JUCE_LINUX || JUCE_BSD
              "\t\tui:idleInterface ,\n"
             #endif
              "\t\topts:interface ,\n"
              "\t\tui:noUserResize ,\n" // resize and noUserResize are always present in the extension data array
              "\t\tui:resize ;\n"
              "\n"
              "\tlv2:requiredFeature\n"
             #if JUCE_LINUX || JUCE_BSD
              "\t\tui:idleInterface ,\n"
             #endif
              "\t\turid:map ,\n"
              "\t\tui:parent ,\n"
              "\t\t<http://lv2plug.in/ns/ext/instance-access> ;\n"
              "\n"
              "\tlv2:optionalFeature\n"
              "\t\t" << resizeFeatureString << " ,\n"
              "\t\topts:interface ,\n"
              "\t\topts:options ;\n\n"
              "\topts:supportedOption\n"
              "\t\tui:scaleFactor ,\n"
              "\t\tparam:sampleRate .\n";

        return Result::ok();
    }

    JUCE_LEAK_DETECTOR (RecallFeature)
};

//==============================================================================
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    // The library holds one plug-in. A host counts up from index 0 until it gets null.
    if (index != 0)
        return nullptr;

    // Static, since the host keeps using the pointer after the call. The entries are lambdas
    // without captures, which convert to the plain function pointers LV2 asks for; the state of an
    // instance comes in through its handle.
    static const LV2_Descriptor descriptor
    {
        JucePlugin_LV2URI, // TODO some constexpr check that this is a valid URI in terms of RFC 3986
        [] (const LV2_Descriptor*,
            double sampleRate,
            const char* pathToBundle,
            const LV2_Feature* const* features) -> LV2_Handle
        {
            // The map feature is needed first, because the options further down are keyed by
            // URIDs. If something required is missing, the null handle tells the host that there
            // is no instance, before a processor has been created.
            const auto* mapFeature = findMatchingFeatureData<const LV2_URID_Map*> (features, LV2_URID__map);

            if (mapFeature == nullptr)
            {
                // The host doesn't provide the 'urid map' feature
                jassertfalse;
                return nullptr;
            }

            // Without a promised upper limit on the block length, prepare() could not size its
            // buffers ahead of run().
            const auto boundedBlockLength = hasFeature (features, LV2_BUF_SIZE__boundedBlockLength);

            if (! boundedBlockLength)
            {
                // The host doesn't provide the 'bounded block length' feature
                jassertfalse;
                return nullptr;
            }

            const auto* options = findMatchingFeatureData<const LV2_Options_Option*> (features, LV2_OPTIONS__options);

            if (options == nullptr)
            {
                // The host doesn't provide the 'options' feature
                jassertfalse;
                return nullptr;
            }

            const lv2_shared::NumericAtomParser parser { *mapFeature };
            const auto blockLengthUrid = mapFeature->map (mapFeature->handle, LV2_BUF_SIZE__maxBlockLength);
            // The parser converts the number type the host chose to int64_t. An option that is not
            // there gives an empty result, which is treated like a missing feature.
            const auto blockSize = parser.parseNumericOption<int64_t> (findMatchingOption (options, blockLengthUrid));

            if (! blockSize.hasValue())
            {
                // The host doesn't specify a maximum block size
                jassertfalse;
                return nullptr;
            }

            // The host owns the instance from here on and gives it back through the cleanup
            // function below, which deletes it.
            return new LV2PluginInstance { sampleRate, *blockSize, pathToBundle, *mapFeature };
        },
        [] (LV2_Handle instance, uint32_t port, void* data)
        {
            static_cast<LV2PluginInstance*> (instance)->connect (port, data);
        },
        [] (LV2_Handle instance) { static_cast<LV2PluginInstance*> (instance)->activate(); },
        [] (LV2_Handle instance, uint32_t sampleCount)
        {
            static_cast<LV2PluginInstance*> (instance)->run (sampleCount);
        },
        [] (LV2_Handle instance) { static_cast<LV2PluginInstance*> (instance)->deactivate(); },
        [] (LV2_Handle instance)
        {
            // On macOS this frees the autoreleased objects that the destructor leaves behind; on
            // other systems the macro does nothing.
            JUCE_AUTORELEASEPOOL
            {
                delete static_cast<LV2PluginInstance*> (instance);
            }
        },
        [] (const char* uri) -> const void*
        {
            const auto uriMatches = [&] (const LV2_Feature& f) { return std::strcmp (f.URI, uri) == 0; };

            static RecallFeature recallFeature;

            static LV2_State_Interface stateInterface
            {
                [] (LV2_Handle instance,
                    LV2_State_Store_Function store,
                    LV2_State_Handle handle,
                    uint32_t flags,
                    const LV2_Feature* const* features) -> LV2_State_Status
                {
                    return static_cast<LV2PluginInstance*> (instance)->store (store, handle, flags, features);
                },
                [] (LV2_Handle instance,
                    LV2_State_Retrieve_Function retrieve,
                    LV2_State_Handle handle,
                    uint32_t flags,
                    const LV2_Feature* const* features) -> LV2_State_Status
                {
                    return static_cast<LV2PluginInstance*> (instance)->retrieve (retrieve, handle, flags, features);
                }
            };

            // LV2_Feature serves here just as a pair of URI and pointer. The tables are static, so
            // a pointer given to the host stays valid after the call, and an unknown URI gives
            // null, LV2's answer for an extension that is not supported.
            static const LV2_Feature features[] { { JUCE_TURTLE_RECALL_URI, &recallFeature },
                                                  { LV2_STATE__interface,   &stateInterface } };

            const auto it = std::find_if (std::begin (features), std::end (features), uriMatches);
            return it != std::end (features) ? it->data : nullptr;
        }
    };

    return &descriptor;
}

// The scale factor is optional: without the map feature, the options or the option itself, the
// result is empty and getScaleFactor() falls back to 1.
static Optional<float> findScaleFactor (const LV2_URID_Map* symap, const LV2_Options_Option* options)
{
    if (options == nullptr || symap == nullptr)
        return {};

    const lv2_shared::NumericAtomParser parser { *symap };
    const auto scaleFactorUrid = symap->map (symap->handle, LV2_UI__scaleFactor);
    const auto* scaleFactorOption = findMatchingOption (options, scaleFactorUrid);
    return parser.parseNumericOption<float> (scaleFactorOption);
}

// The window a host embeds to show the editor, which is its child component. Sizes travel two
// ways: from the host through resize() down to the editor, and from the editor through
// componentMovedOrResized() up to the host. hostRequestedResize keeps the one from setting off the
// other.
class LV2UIInstance : private Component,
                      private ComponentListener
{
public:
    // plugin is initialised before editor, following the order of the members, as the editor is
    // created through it. In the body, size and child are set before the native window is created,
    // and the host is asked for a size last, when the scale has been applied.
    LV2UIInstance (const char*,
                   const char*,
                   LV2UI_Write_Function writeFunctionIn,
                   LV2UI_Controller controllerIn,
                   LV2UI_Widget* widget,
                   LV2PluginInstance* pluginIn,
                   LV2UI_Widget parentIn,
                   const LV2_URID_Map* symapIn,
                   const LV2UI_Resize* resizeFeatureIn,
                   Optional<float> scaleFactorIn)
        : writeFunction (writeFunctionIn),
          controller (controllerIn),
          plugin (pluginIn),
          parent (parentIn),
          symap (symapIn),
          resizeFeature (resizeFeatureIn),
          scaleFactor (scaleFactorIn),
          editor (plugin->createEditor())
    {
        jassert (plugin != nullptr);
        jassert (parent != nullptr);
        jassert (editor != nullptr);

        if (editor == nullptr)
            return;

        const auto bounds = getSizeToContainChild();
        setSize (bounds.getWidth(), bounds.getHeight());

        addAndMakeVisible (*editor);

        setBroughtToFrontOnMouseClick (true);
        setOpaque (true);
        setVisible (false);
        removeFromDesktop();
        // Creates the native window inside the host's parent window. The handle passed back to the
        // host below exists only from here on.
        addToDesktop (0, parent);
        editor->addComponentListener (this);

        *widget = getWindowHandle();

        setVisible (true);

        // The scale is applied as a transform of the editor, which changes the space it takes up
        // in this window, so the size has to be requested after it.
        editor->setScaleFactor (getScaleFactor());
        requestResize();
    }

    ~LV2UIInstance() override
    {
        // Runs before the members are destroyed, so the editor still exists while the processor is
        // told to forget it.
        plugin->editorBeingDeleted (editor.get());
    }

    // This is called by the host when a parameter changes.
    // We don't care, our UI will listen to the processor directly.
    void portEvent (uint32_t, uint32_t, uint32_t, const void*) {}

    // Called when the host requests a resize
    int resize (int width, int height)
    {
        // setSize() calls resized(), which changes the editor at once. Without the flag, that
        // change would go back to the host as a new request.
        const ScopedValueSetter<bool> scope (hostRequestedResize, true);
        setSize (width, height);
        return 0;
    }

    // Called by the host to give us an opportunity to process UI events
    void idleCallback()
    {
       #if JUCE_LINUX || JUCE_BSD
        // While a UI is open, JUCE's message loop does not run by itself on these systems, so
        // timers, repaints and input wait for the host's idle calls.
        messageThread->processPendingEvents();
       #endif
    }

    void resized() override
    {
        // Needed here too, since requestResize() also changes the window's size. The setter
        // restores the former value, so within resize() the flag stays true until that method
        // ends.
        const ScopedValueSetter<bool> scope (hostRequestedResize, true);

        if (editor != nullptr)
        {
            // Converts the window's area to the editor's own coordinates, which undoes the scale:
            // a window of 800 by 600 at scale 2 gives the editor 400 by 300. The constrained call
            // applies the editor's own limits on its size.
            const auto localArea = editor->getLocalArea (this, getLocalBounds());
            editor->setBoundsConstrained ({ localArea.getWidth(), localArea.getHeight() });
        }
    }

    // The constructor's setOpaque (true) promises that the whole area is painted, and this keeps
    // the promise where the editor does not cover the window.
    void paint (Graphics& g) override { g.fillAll (Colours::black); }

    // Fills in the host's array, which ends at the first key of 0. Entries other than the UI's
    // scale factor are left untouched, and so is the scale factor while none is known.
    uint32_t getOptions (LV2_Options_Option* options)
    {
        const auto scaleFactorUrid = symap->map (symap->handle, LV2_UI__scaleFactor);
        const auto floatUrid = symap->map (symap->handle, LV2_ATOM__Float);;

        for (auto* opt = options; opt->key != 0; ++opt)
        {
            if (opt->context != LV2_OPTIONS_INSTANCE || opt->subject != 0 || opt->key != scaleFactorUrid)
                continue;

            if (scaleFactor.hasValue())
            {
                opt->type = floatUrid;
                opt->size = sizeof (float);
                // Points into this object, so the host may read the value just as long as the UI
                // exists, and a later setOptions() shows through the same pointer.
                opt->value = &(*scaleFactor);
            }
        }

        return LV2_OPTIONS_SUCCESS;
    }

    // Type and size are checked before the value is read as a float. A new scale takes effect at
    // once, together with a request to the host for the window size that results.
    uint32_t setOptions (const LV2_Options_Option* options)
    {
        const auto scaleFactorUrid = symap->map (symap->handle, LV2_UI__scaleFactor);
        const auto floatUrid = symap->map (symap->handle, LV2_ATOM__Float);;

        for (auto* opt = options; opt->key != 0; ++opt)
        {
            if (opt->context != LV2_OPTIONS_INSTANCE
                || opt->subject != 0
                || opt->key != scaleFactorUrid
                || opt->type != floatUrid
                || opt->size != sizeof (float))
            {
                continue;
            }

            scaleFactor = *static_cast<const float*> (opt->value);
            updateScale();
        }

        return LV2_OPTIONS_SUCCESS;
    }

private:
    void updateScale()
    {
        editor->setScaleFactor (getScaleFactor());
        requestResize();
    }

    // The opposite conversion to the one in resized(): it gives the editor's area in this window's
    // coordinates, so an editor of 400 by 300 at scale 2 needs 800 by 600.
    Rectangle<int> getSizeToContainChild() const
    {
        if (editor != nullptr)
            return getLocalArea (editor.get(), editor->getLocalBounds());

        return {};
    }

    float getScaleFactor() const noexcept
    {
        return scaleFactor.hasValue() ? *scaleFactor : 1.0f;
    }

    // Catches the editor changing its own size. Mere moves are ignored, and so are changes that
    // this window caused, which the flag marks.
    void componentMovedOrResized (Component&, bool, bool wasResized) override
    {
        if (! hostRequestedResize && wasResized)
            requestResize();
    }

    void write (uint32_t portIndex, uint32_t bufferSize, uint32_t portProtocol, const void* data)
    {
        writeFunction (controller, portIndex, bufferSize, portProtocol, data);
    }

    // Asks the host for the space the editor needs and then takes that size itself. Without the
    // host's resize feature it does neither, and the window keeps its size.
    void requestResize()
    {
        if (editor == nullptr)
            return;

        const auto bounds = getSizeToContainChild();

        if (resizeFeature == nullptr)
            return;

        if (auto* fn = resizeFeature->ui_resize)
            fn (resizeFeature->handle, bounds.getWidth(), bounds.getHeight());

        // This leads to resized(), which sets the flag, so the editor's change of size there does
        // not lead back to this method.
        setSize (bounds.getWidth(), bounds.getHeight());
        repaint();
    }

   #if JUCE_LINUX || JUCE_BSD
    // While this exists, JUCE's events are handled on the host's UI thread through idleCallback()
    // instead of the plug-in's own message thread. It is declared before editor, so the editor is
    // destroyed first.
    SharedResourcePointer<HostDrivenEventLoop> messageThread;
   #endif

    LV2UI_Write_Function writeFunction;
    LV2UI_Controller controller;
    // Not owned. The host has to keep the plug-in instance alive for as long as the UI, since the
    // destructor still calls it.
    LV2PluginInstance* plugin;
    LV2UI_Widget parent;
    const LV2_URID_Map* symap = nullptr;
    const LV2UI_Resize* resizeFeature = nullptr;
    Optional<float> scaleFactor;
    std::unique_ptr<AudioProcessorEditor> editor;
    bool hostRequestedResize = false;

    JUCE_LEAK_DETECTOR (LV2UIInstance)
};

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    if (index != 0)
        return nullptr;

    // The UI's counterpart to the plug-in's table. The URI pointer stays valid because it points
    // into a constant that lives as long as the library.
    static const LV2UI_Descriptor descriptor
    {
        JucePluginLV2UriUi.toRawUTF8(), // TODO some constexpr check that this is a valid URI in terms of RFC 3986
        [] (const LV2UI_Descriptor*,
            const char* pluginUri,
            const char* bundlePath,
            LV2UI_Write_Function writeFunction,
            LV2UI_Controller controller,
            LV2UI_Widget* widget,
            const LV2_Feature* const* features) -> LV2UI_Handle
        {
           #if JUCE_LINUX || JUCE_BSD
            // Makes the calling thread JUCE's message thread before the first component is
            // created. By the time this reference ends, the UI object holds one of its own.
            SharedResourcePointer<HostDrivenEventLoop> messageThread;
           #endif

            // The feature's data is the handle that the plug-in's instantiate function returned,
            // so the cast gives back the same object. The UI therefore has to run in the plug-in's
            // process.
            auto* plugin = findMatchingFeatureData<LV2PluginInstance*> (features, LV2_INSTANCE_ACCESS_URI);

            if (plugin == nullptr)
            {
                // No instance access
                jassertfalse;
                return nullptr;
            }

            auto* parent = findMatchingFeatureData<LV2UI_Widget> (features, LV2_UI__parent);

            if (parent == nullptr)
            {
                // No parent access
                jassertfalse;
                return nullptr;
            }

            auto* resizeFeature = findMatchingFeatureData<const LV2UI_Resize*> (features, LV2_UI__resize);

            const auto* symap = findMatchingFeatureData<const LV2_URID_Map*>       (features, LV2_URID__map);
            const auto scaleFactor = findScaleFactor (symap, findMatchingFeatureData<const LV2_Options_Option*> (features, LV2_OPTIONS__options));

            return new LV2UIInstance { pluginUri,
                                       bundlePath,
                                       writeFunction,
                                       controller,
                                       widget,
                                       plugin,
                                       parent,
                                       symap,
                                       resizeFeature,
                                       scaleFactor };
        },
        [] (LV2UI_Handle ui)
        {
           #if JUCE_LINUX || JUCE_BSD
            // Keeps the host-driven loop in place until the delete is done, so the message thread
            // does not change in the middle of the UI's destruction.
            SharedResourcePointer<HostDrivenEventLoop> messageThread;
           #endif

            JUCE_AUTORELEASEPOOL
            {
                delete static_cast<LV2UIInstance*> (ui);
            }
        },
        [] (LV2UI_Handle ui, uint32_t portIndex, uint32_t bufferSize, uint32_t format, const void* buffer)
        {
            JUCE_ASSERT_MESSAGE_THREAD
            static_cast<LV2UIInstance*> (ui)->portEvent (portIndex, bufferSize, format, buffer);
        },
        [] (const char* uri) -> const void*
        {
            const auto uriMatches = [&] (const LV2_Feature& f) { return std::strcmp (f.URI, uri) == 0; };

            // The function takes its first argument as the UI's handle, and the null handle stored
            // here is not used, so one static struct can serve several UIs.
            static LV2UI_Resize resize { nullptr, [] (LV2UI_Feature_Handle handle, int width, int height) -> int
            {
                JUCE_ASSERT_MESSAGE_THREAD
                return static_cast<LV2UIInstance*> (handle)->resize (width, height);
            } };

            // Returning 0 tells the host to keep calling; another value would mean that the window
            // was closed.
            static LV2UI_Idle_Interface idle { [] (LV2UI_Handle handle)
            {
                static_cast<LV2UIInstance*> (handle)->idleCallback();
                return 0;
            } };

            static LV2_Options_Interface options
            {
                [] (LV2_Handle handle, LV2_Options_Option* optionsIn)
                {
                    return static_cast<LV2UIInstance*> (handle)->getOptions (optionsIn);
                },
                [] (LV2_Handle handle, const LV2_Options_Option* optionsIn)
                {
                    return static_cast<LV2UIInstance*> (handle)->setOptions (optionsIn);
                }
            };

            // We'll always define noUserResize and idle in the extension data array, but we'll
            // only declare them in the ui.ttl if the UI is actually non-resizable, or requires
            // idle callbacks.
            // Well-behaved hosts should check the ttl before trying to search the
            // extension-data array.
            static const LV2_Feature features[] { { LV2_UI__resize, &resize },
                                                  { LV2_UI__noUserResize, nullptr },
                                                  { LV2_UI__idleInterface, &idle },
                                                  { LV2_OPTIONS__interface, &options } };

            // noUserResize has null data, so looking it up gives the same null as an unknown URI;
            // what the host learns about it comes from ui.ttl.
            const auto it = std::find_if (std::begin (features), std::end (features), uriMatches);
            return it != std::end (features) ? it->data : nullptr;
        }
    };

    return &descriptor;
}

}
}

#endif
