-- Makes the session: a stereo track holding a bounced clip of the test sine, Brimstack
-- inserted on it at the given knobs; saves it and closes.
-- Arguments: folder, name, format (LV2 or VST3), plug-in id, input dB, output dB,
-- clip frames, silence before the clip, silence after it.
local folder, name, format, id = arg[1], arg[2], arg[3], arg[4]
local inputDb, outputDb = tonumber (arg[5]), tonumber (arg[6])
local frames, before, after = tonumber (arg[7]), tonumber (arg[8]), tonumber (arg[9])

assert (create_session (folder, name, 48000), "no session made")
local route = Session:new_audio_track (2, 2, nil, 1, "Clip", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
local track = route:to_track ()

local sine = ARDOUR.LuaAPI.new_luaproc (Session, "Brimstack Test Sine")
assert (not sine:isnil (), "no test sine")
route:add_processor_by_index (sine, 0, nil, true)
-- Bounced before the fader, which ramps its gain in from a stop.
local clip = track:bounce_range (0, frames, ARDOUR.InterThreadInfo (), route:amp (), false, "clip")
assert (not clip:isnil (), "the bounce made no clip")
route:remove_processor (sine, nil, true)

-- Without the region's fades, the track plays the clip's samples as they are.
local audio = clip:to_audioregion ()
audio:set_fade_in_active (false)
audio:set_fade_out_active (false)
-- Inserted as the editor inserts a region, so that the session gets its range.
Session:begin_reversible_command ("insert region")
track:playlist ():add_region (clip, Temporal.timepos_t (before), 1, false, 0, 0, false)
Session:commit_reversible_command (nil)

-- The session runs from silence through the clip into silence, which export renders whole.
local range = Session:locations ():session_range_location ()
range:set (Temporal.timepos_t (0), Temporal.timepos_t (before + frames + after))
print ("session range", range:start ():samples (), range:_end ():samples ())

local plugin = ARDOUR.LuaAPI.new_plugin (Session, id, ARDOUR.PluginType[format], "")
assert (not plugin:isnil (), "no " .. format .. " plug-in " .. id)
route:add_processor_by_index (plugin, 0, nil, true)

-- The knobs by their names: the formats number their parameters differently.
local knobs = { ["Input Gain"] = inputDb, ["Output Gain"] = outputDb }
local shell = plugin:to_insert ():plugin (0)
local set = 0
for n = 0, shell:parameter_count () - 1 do
	local label = shell:parameter_label (shell:nth_parameter (n, true))
	if knobs[label] then
		assert (ARDOUR.LuaAPI.set_processor_param (plugin, n, knobs[label]), "could not set " .. label)
		print ("knob", label, (ARDOUR.LuaAPI.get_processor_param (plugin, n, true)))
		set = set + 1
	end
end
assert (set == 2, "found " .. set .. " of the two knobs")

assert (Session:save_state ("", false, false, false, false, false) == 0, "not saved")
Session:close ()
