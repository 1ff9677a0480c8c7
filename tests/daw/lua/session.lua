-- Runs one headless Ardour session through a list of steps given on the command line:
--   ardour7-lua session.lua FORMAT PLUGIN-ID FOLDER NAME STEP...
-- FORMAT is LV2 or VST3. Steps, in order:
--   create               a new session with one MIDI track "Synth" and the plug-in as its instrument
--   open                 load the session saved in FOLDER
--   set:KEY=VALUE        set a plug-in parameter (KEY: the VST3 parameter name or the LV2 property id)
--   print:KEY            print "PARAM KEY=VALUE" as Ardour sees it
--   save[:SNAPSHOT]      save the session (under another snapshot name when given)
--   export:FOLDER:SECONDS  render the session's first SECONDS to FOLDER/render.wav (float, session rate)
--   close                close the session
-- Every step prints what it did; any failure raises an error, which ends ardour7-lua with status 1.

local format, plugin_id, folder, name = arg[1], arg[2], arg[3], arg[4]
assert(format == "LV2" or format == "VST3", "format must be LV2 or VST3")

local session = nil
local NoGroup = PBD.GroupControlDisposition.NoGroup

local function instrument()
    local found = {}
    for t in session:get_tracks():iter() do found[#found + 1] = t end
    assert(#found == 1, "expected one track, found " .. #found)
    local proc = found[1]:nth_plugin(0)
    assert(not proc:isnil(), "the track has no plug-in")
    assert(proc:display_name() == "VAR Irad", "the track's plug-in is " .. proc:display_name())
    assert(proc:active(), "the plug-in is not active")
    return proc
end

local function control(key)
    local auto = instrument():to_automatable()
    local property = "property-" .. plugin_id .. ":" .. key
    for p in auto:all_automatable_params():iter() do
        local ac = auto:automation_control(p, false)
        if not ac:isnil() and (ac:name() == key or ac:name() == property) then
            return ac
        end
    end
    error("no parameter " .. key)
end

-- Parameter changes reach the plug-in in its next process calls.
local function settle()
    assert(ARDOUR.LuaAPI.wait_for_process_callback(4, 5000), "the engine stopped processing")
end

local steps = {}

function steps.create()
    local info
    if format == "LV2" then
        info = ARDOUR.LuaAPI.new_plugin_info(plugin_id, ARDOUR.PluginType.LV2)
    else
        info = ARDOUR.LuaAPI.new_plugin_info(plugin_id, ARDOUR.PluginType.VST3)
    end
    assert(not info:isnil(), "Ardour does not know the plug-in " .. plugin_id)
    session = create_session(folder, name, 48000)
    assert(session, "could not create the session")
    local tracks = session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
                                          ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2),
                                          true, info, nil, nil, 1, "Synth",
                                          ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal,
                                          true, false)
    assert(tracks:size() == 1, "could not add the track")
    print("CREATED " .. instrument():display_name())
end

function steps.open()
    session = load_session(folder, name)
    assert(session, "could not open the session")
    local regions = 0
    for t in session:get_tracks():iter() do
        regions = regions + t:to_track():playlist():n_regions()
    end
    print("OPENED " .. instrument():display_name() .. " REGIONS " .. regions)
end

function steps.set(argument)
    local key, value = argument:match("^(.-)=(.*)$")
    control(key):set_value(tonumber(value), NoGroup)
    settle()
    print("SET " .. key)
end

function steps.print(key)
    settle()
    print(string.format("PARAM %s=%.6f", key, control(key):get_value()))
end

function steps.save(snapshot)
    settle()
    assert(session:save_state(snapshot or "", false, false, false, false, false) == 0, "save failed")
    print("SAVED " .. (snapshot or name))
end

function steps.export(argument)
    local out, seconds = argument:match("^(.*):([0-9.]+)$")
    local ex = session:simple_export()
    -- The test's preset (32-bit float WAV at the session rate), written into the private home.
    assert(ex:set_preset("9a0f6f5e-2d7c-4e55-9c0b-4f1d7e3a6b21"), "no export preset for the test")
    ex:set_range(0, math.floor(tonumber(seconds) * session:nominal_sample_rate()))
    ex:set_folder(out)
    ex:set_name("render")
    assert(ex:check_outputs(), "nothing to export")
    assert(ex:run_export(), "the export failed")
    print("EXPORTED " .. out)
end

function steps.close()
    close_session()
    session = nil
    print("CLOSED")
end

AudioEngine:set_backend("None (Dummy)", "", "")
assert(AudioEngine:start(false) == 0, "the dummy audio engine did not start")

for i = 5, #arg do
    local step, argument = arg[i]:match("^([a-z]+):?(.*)$")
    assert(steps[step], "unknown step " .. arg[i])
    steps[step](argument ~= "" and argument or nil)
end
print("DONE")
