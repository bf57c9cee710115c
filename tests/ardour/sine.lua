ardour {
	["type"]    = "dsp",
	name        = "Brimstack Test Sine",
	category    = "Utility",
	license     = "MIT",
	author      = "Brimstack tests",
	description = [[A 1 kHz stereo sine at -30 dBFS RMS, the clip the Ardour tests bounce]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

local rate = 48000
local n = 0

function dsp_init (r)
	rate = r
end

function dsp_run (ins, outs, n_samples)
	local amplitude = math.sqrt (2) * 10 ^ (-30 / 20)
	local a = {}
	for s = 1, n_samples do
		-- the index wraps every second, so that the phase stays exact however long it runs
		a[s] = amplitude * math.sin (2 * math.pi * 1000 * n / rate)
		n = (n + 1) % rate
	end
	for c = 1, #outs do
		outs[c]:set_table (a, n_samples)
	end
end
