-- The Sampler on Ardour tracks, run headless by ardour7-lua against a JACK
-- server (scripts/test-lv2-hosts.sh starts it):
--
--   ardour7-lua ardour_sampler.lua
--     with OV_PHASE and OV_SESSION_DIR set; the phase "midi" also OV_NOTES
--     ("NOTE:FRAME:FRAMES ...", each FRAME and FRAMES a whole number of
--     ticks at 120 beats a minute, 25 frames at 48 kHz)
--
-- Every phase renders a track's first three seconds, up to the Sampler's
-- output, by bouncing it into the session's audio files as NAME.wav
-- (printing "bounced NAME"), and prints "phase complete" once its bounces
-- and saves are done (what follows is Ardour's teardown).
--
-- "record": a new session at 48 kHz with one mono track, a sine made on the
--   track (Ardour's SinGen) and the Sampler after it. Its switches'
--   automation records the track from 0.5 s to 1.0 s with Monitor on, then
--   the Gate switch plays the take at 1.5 s (record). Saved.
-- "reopen": the saved session loaded again, the Record switch's automation
--   and Monitor cleared (reopen): the take now comes only from the state.
-- "midi": the saved session loaded again; a MIDI track gets a region of the
--   notes OV_NOTES, and a second Sampler, whose take comes from the first
--   one's through a preset, its controls at their defaults (midi). Saved.
-- "file": the session "midi" saved, its MIDI track's Sampler given the LV2
--   preset "file" (a sound file at 48 kHz: file), saved; then the preset
--   "file-44100" (the same sound at 44.1 kHz: file-44100), then the preset
--   "bad-file" (a file that is no sound file, refused: bad-file).
-- "file-reopen": the session "file" saved, loaded again (file-reopen).
local dir = os.getenv("OV_SESSION_DIR")
local phase = os.getenv("OV_PHASE")
local uri = "urn:orvane:module:wexlor-sampler-module"
local rate = 48000
io.stdout:setvbuf("no")

local function fail(text)
  print("FAIL: " .. text)
  os.exit(1)
end

assert(AudioEngine:set_backend("JACK", "", ""), "no JACK backend")

-- The limits below, as the scripts' (scripts/processes.sh), times OV_WAIT_SCALE.
local scale = tonumber(os.getenv("OV_WAIT_SCALE") or "") or 1

-- Waits for `count` of the engine's process cycles (each at most 10 s).
local function cycles(count)
  for _ = 1, count do
    if not ARDOUR.LuaAPI.wait_for_process_callback(1, 10000000 * scale) then fail("the engine does not run") end
  end
end

-- Waits, cycle by cycle, until `done()` (at most 2000 cycles, 10 s of the
-- engine's time); false if it never was.
local function cycles_until(done)
  for _ = 1, 2000 * scale do
    if done() then return true end
    cycles(1)
  end
  return done()
end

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

-- The track's first three seconds up to and including `processor` (the
-- Sampler), rendered by Ardour's bounce into a new region of the session,
-- whose file (NAME.wav or NAME-N.wav in its audio files) the caller finds.
-- A bounce runs the track's processors as playback does, but off the
-- engine's cycles, without Ardour's export (which in ardour7-lua 7.3 now and
-- then damages its heap).
local function bounce(track, processor, name)
  local region = track:bounce_range(0, 3 * rate, ARDOUR.InterThreadInfo(), processor, true, name, false)
  if region:isnil() then fail("the bounce " .. name .. " made no region") end
  if region:length():samples() ~= 3 * rate then
    fail("the bounce " .. name .. " is " .. region:length():samples() .. " frames long")
  end
  print("bounced " .. name)
end

local function save()
  if Session:save_state("", false, false, false, false, false) ~= 0 then fail("the session is not saved") end
end

local function open_session(name)
  if not load_session(dir, name) then fail("cannot load the session " .. name .. " in " .. dir) end
end

-- The notes of OV_NOTES, each as {note, frame, frames}.
local function wanted_notes()
  local notes = {}
  for note, frame, frames in string.gmatch(os.getenv("OV_NOTES") or "", "(%d+):(%d+):(%d+)") do
    notes[#notes + 1] = {tonumber(note), tonumber(frame), tonumber(frames)}
  end
  if #notes == 0 then fail("OV_NOTES names no note") end
  return notes
end

-- A region of exactly the notes OV_NOTES from the session's start on the
-- MIDI track. Ardour makes a MIDI region only by recording one, so the
-- track records a moment of a note sent from Ardour's own virtual keyboard
-- port, waiting on the engine's cycles rather than on the clock; then the
-- region's notes are replaced by the wanted ones, and it is placed at the
-- start and made as long as the bounce.
local function region_of_notes(track)
  local keyboard = AudioEngine:get_port_by_name("x-virtual-keyboard")
  if keyboard:isnil() then fail("Ardour has no virtual keyboard port") end
  track:input():disconnect_all(nil)
  if track:input():connect(track:input():nth(0), keyboard:name(), nil) ~= 0 then
    fail("the MIDI track's input is not connected to " .. keyboard:name())
  end
  local sender, parser = keyboard:to_asyncmidiport(), ARDOUR.RawMidiParser()
  local function send(bytes)
    for _, byte in ipairs(bytes) do
      if parser:process_byte(byte) then sender:write(parser:midi_buffer(), parser:buffer_size(), 0) end
    end
  end
  track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  Session:maybe_enable_record(false)
  cycles(2)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  if not cycles_until(function() return Session:actively_recording() end) then
    fail("the MIDI track does not record")
  end
  send({0x90, 1, 1})
  cycles(8)
  send({0x80, 1, 0})
  cycles(8)
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  if not cycles_until(function() return not Session:transport_rolling() end) then
    fail("the transport does not stop")
  end
  cycles(2)
  track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
  Session:disable_record(false, false)
  track:input():disconnect_all(nil)
  if track:playlist():n_regions() ~= 1 then
    fail("the MIDI track recorded " .. track:playlist():n_regions() .. " regions, not one")
  end
  local region
  for recorded in track:playlist():region_list():iter() do region = recorded end
  local model = region:to_midiregion():model()
  local edit = model:new_note_diff_command("notes")
  for note in ARDOUR.LuaAPI.note_list(model):iter() do edit:remove(note) end
  for _, note in ipairs(wanted_notes()) do
    local on = Temporal.timepos_t(note[2]):beats()
    local off = Temporal.timepos_t(note[2] + note[3]):beats()
    edit:add(ARDOUR.LuaAPI.new_noteptr(1, on, off - on, note[1], 100))
  end
  model:apply_command(Session, edit)
  region:set_initial_position(Temporal.timepos_t(0))
  region:set_length(Temporal.timecnt_t(3 * rate))
  local held = {}
  for note in ARDOUR.LuaAPI.note_list(model):iter() do held[#held + 1] = note:note() .. " at " .. tostring(note:time()) end
  print("a MIDI region from frame " .. region:position():samples() .. ", " .. region:length():samples() ..
        " frames long, of the notes " .. table.concat(held, ", "))
end

local function sampler_of(track, n)
  local sampler = track:nth_plugin(n)
  if sampler:isnil() or sampler:display_name() ~= "Sampler" then fail("no Sampler at " .. n .. " on " .. track:name()) end
  return sampler
end

local function load_preset(sampler, label)
  local plugin = sampler:to_insert():plugin(0)
  local preset = plugin:preset_by_label(label)
  if not preset or not preset.valid then fail("no preset \"" .. label .. "\"") end
  if not plugin:load_preset(preset) then fail("the preset \"" .. label .. "\" does not load") end
  -- The plug-in takes a restored state at its next run.
  cycles(4)
end

local phases = {}

function phases.record()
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
  bounce(track, sampler, "record")
  save()
end

function phases.reopen()
  open_session("sampler")
  local sampler = sampler_of(Session:route_by_name("Sampler track"), 1)
  automate(sampler, 2, 6, {{0, 0}})
  automate(sampler, 5, 10, {{0, 0}})
  bounce(Session:route_by_name("Sampler track"):to_track(), sampler, "reopen")
end

function phases.midi()
  open_session("sampler")
  local audio_track = Session:route_by_name("Sampler track")
  local take = sampler_of(audio_track, 1):to_insert():plugin(0):save_preset("take")
  if not take or not take.valid then fail("the preset \"take\" is not saved") end

  local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), false, ARDOUR.PluginInfo(), nil, nil, 1,
    "Notes", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  local notes = tracks:front()
  region_of_notes(notes)

  local second = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
  if notes:add_processor_by_index(second, 0, nil, true) ~= 0 then fail("no Sampler on the MIDI track") end
  load_preset(second, "take")
  -- The preset brings the first Sampler's controls as they stood (Monitor
  -- on, from its automation): the defaults again, but Max Sample ms, which
  -- the take was recorded at.
  for n, value in pairs({[0] = 0, [1] = 0, [2] = 0, [4] = 5, [5] = 0, [6] = 0}) do
    ARDOUR.LuaAPI.set_processor_param(second, n, value)
  end
  if ARDOUR.LuaAPI.get_processor_param(second, 3) ~= 5000 then fail("the take's Max Sample ms is not 5000") end
  cycles(4)
  bounce(notes:to_track(), second, "midi")
  save()
end

function phases.file()
  open_session("sampler")
  local notes = Session:route_by_name("Notes"):to_track()
  local sampler = sampler_of(notes, 0)
  load_preset(sampler, "file")
  bounce(notes, sampler, "file")
  save()
  load_preset(sampler, "file-44100")
  bounce(notes, sampler, "file-44100")
  load_preset(sampler, "bad-file")
  bounce(notes, sampler, "bad-file")
end

function phases.file_reopen()
  open_session("sampler")
  local notes = Session:route_by_name("Notes"):to_track()
  bounce(notes, sampler_of(notes, 0), "file-reopen")
end

local run = phases[(phase or ""):gsub("-", "_")]
if not run then fail("no phase " .. tostring(phase)) end
run()
print("phase complete")
-- Lua's references to the session's tracks and plug-ins go before the
-- session does (released after it, they are used after being freed).
collectgarbage()
collectgarbage()
close_session()
