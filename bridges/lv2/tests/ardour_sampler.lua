-- The Sampler on an Ardour track, run headless by ardour7-lua against a JACK
-- server (check_lv2_hosts.sh starts it):
--
--   ardour7-lua ardour_sampler.lua   with OV_SESSION_DIR, OV_EXPORT_DIR, OV_PHASE set
--
-- Phase "record": a new session at 48 kHz with one mono track, a sine made on
-- the track (Ardour's SinGen) and the Sampler after it. Its switches'
-- automation records the track from 0.5 s to 1.0 s with Monitor on, then
-- the Gate switch plays the take at 1.5 s; the session's first three
-- seconds are exported as 32-bit floats (record.wav) and the session saved.
-- Phase "reopen": the saved session loaded again, the Record switch's
-- automation and Monitor cleared, the same three seconds exported
-- (reopen.wav): the take now comes only from the session's state.
-- Phase "midi": the saved session loaded again; a MIDI track records a region
-- from the JACK port OV_MIDI_SOURCE (notes 60 and 72 by turns) in real time,
-- a second Sampler on it takes the first one's take through a preset, the
-- audio track is muted, and the same three seconds are exported (midi.wav):
-- the region plays the take at two pitches.
-- Phase "file": as "midi", but the second Sampler's take comes from a sound
-- file, named by the LV2 preset "file" (file.wav).
-- Each phase prints "phase complete" once its export (and save) are done.
local dir = os.getenv("OV_SESSION_DIR")
local exports = os.getenv("OV_EXPORT_DIR")
local phase = os.getenv("OV_PHASE")
local preset = os.getenv("OV_EXPORT_PRESET")
local uri = "urn:orvane:module:wexlor-sampler-module"
local rate = 48000
io.stdout:setvbuf("no")

local function fail(text)
  print("FAIL: " .. text)
  os.exit(1)
end

assert(AudioEngine:set_backend("JACK", "", ""), "no JACK backend")

-- Control n (in port order among the controls) of the plug-in at port `port`.
local function automate(processor, n, port, points)
  local list, curve = ARDOUR.LuaAPI.plugin_automation(processor, n)
  if list:isnil() then fail("no automation for control " .. n) end
  curve:clear_list()
  for _, point in ipairs(points) do
    curve:add(Temporal.timepos_t(point[1]), point[2], false, false)
  end
  local parameter = Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, port)
  local control = processor:to_automatable():automation_control(parameter, false)
  if control:isnil() then fail("no automation control " .. n) end
  control:set_automation_state(ARDOUR.AutoState.Play)
end

local function export(name)
  local e = Session:simple_export()
  e:set_folder(exports)
  e:set_name(name)
  e:set_range(0, 3 * rate)
  if not e:set_preset(preset) then fail("no export preset " .. preset) end
  if not e:run_export() then fail("the export of " .. name .. " failed") end
end

if phase == "record" then
  local session = create_session(dir, "sampler", rate)
  if not session then fail("cannot create the session") end
  local tracks = Session:new_audio_track(1, 2, nil, 1, "Sampler track",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  local track = tracks:front()
  local sine = ARDOUR.LuaAPI.new_luaproc(Session, "SinGen")
  if sine:isnil() then fail("no SinGen") end
  track:add_processor_by_index(sine, 0, nil, true)
  ARDOUR.LuaAPI.set_processor_param(sine, 0, 441)
  ARDOUR.LuaAPI.set_processor_param(sine, 1, -6)
  local sampler = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
  if sampler:isnil() then fail("Ardour does not load " .. uri) end
  if track:add_processor_by_index(sampler, 1, nil, true) ~= 0 then fail("the Sampler is not on the track") end
  local insert = sampler:to_insert()
  print("Sampler on the track: " .. insert:input_streams():n_audio() .. " audio input fed by the track, of "
        .. insert:natural_input_streams():n_audio() .. "; " .. insert:natural_input_streams():n_midi() .. " MIDI")
  -- Controls, in port order: Loop (port 4), Direction, Monitor (6), Max Sample
  -- ms (8), Pitch knob (9), Record switch (10), Gate switch (11).
  automate(sampler, 2, 6, {{0, 1}, {rate - 1, 1}, {rate, 0}})
  automate(sampler, 5, 10, {{0, 0}, {rate / 2 - 1, 0}, {rate / 2, 1}, {rate - 1, 1}, {rate, 0}})
  automate(sampler, 6, 11, {{0, 0}, {3 * rate / 2 - 1, 0}, {3 * rate / 2, 1}})
  export("record")
  Session:save_state("", false, false, false, false, false)
  print("recorded, exported and saved")
  print("phase complete")  -- what follows is Ardour's teardown
  close_session()
elseif phase == "reopen" then
  local session = load_session(dir, "sampler")
  if not session then fail("cannot load the session") end
  local track = Session:route_by_name("Sampler track")
  local sampler = track:nth_plugin(0)
  if sampler:isnil() or sampler:display_name() ~= "Sampler" then sampler = track:nth_plugin(1) end
  automate(sampler, 2, 6, {{0, 0}})
  automate(sampler, 5, 10, {{0, 0}})
  export("reopen")
  print("reopened and exported")
  print("phase complete")
  close_session()
elseif phase == "midi" or phase == "file" then
  local session = load_session(dir, "sampler")
  if not session then fail("cannot load the session") end
  local audio_track = Session:route_by_name("Sampler track")
  local sampler = audio_track:nth_plugin(1)
  local preset = sampler:to_insert():plugin(0):save_preset("take")
  audio_track:mute_control():set_value(1, PBD.GroupControlDisposition.NoGroup)

  local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), false, ARDOUR.PluginInfo(), nil, nil, 1,
    "Notes", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  local notes = tracks:front()
  notes:input():connect(notes:input():nth(0), os.getenv("OV_MIDI_SOURCE"), nil)
  notes:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  Session:maybe_enable_record(false)
  ARDOUR.LuaAPI.usleep(200000)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(3500000)
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep(500000)
  notes:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
  Session:disable_record(false, false)
  local pitches = {}
  for region in notes:playlist():region_list():iter() do
    for note in ARDOUR.LuaAPI.note_list(region:to_midiregion():model()):iter() do
      pitches[note:note()] = (pitches[note:note()] or 0) + 1
    end
  end
  if not pitches[60] or not pitches[72] then fail("the MIDI region holds no notes 60 and 72") end
  print("a MIDI region of " .. pitches[60] .. " notes 60 and " .. pitches[72] .. " notes 72")

  local second = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
  if notes:add_processor_by_index(second, 0, nil, true) ~= 0 then fail("no Sampler on the MIDI track") end
  -- Phase "file": the take from a sound file, named by the preset "file" beside the bundles.
  if phase == "file" then
    preset = second:to_insert():plugin(0):preset_by_label("file")
    if not preset or not preset.valid then fail("no preset \"file\"") end
  end
  if not second:to_insert():plugin(0):load_preset(preset) then fail("the preset does not load") end
  Session:goto_start()
  export("midi")
  print("played from the MIDI region and exported")
  print("phase complete")
  close_session()
end
