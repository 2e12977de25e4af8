// What each output container accepts, used to narrow audio and video settings
// to values the container and its codec can take.

const ALL_RATES = [8000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000] as const;
const rates = (text: string): number[] => (text === "all" ? [...ALL_RATES] : text.split(" ").map(Number));

export interface BitrateRange {
  min: number;
  max: number;
  step: number;
  default: number;
}

export interface AudioContainer {
  defaultCodec: string;
  codecs: string[];
  sampleRates: number[];
  maxChannels: number;
  /** Allowed channel counts when not every count up to the limit works. */
  channels?: number[];
  sampleFormats?: string[];
  /** A range, a list of allowed kbps values, or null when the codec takes no bitrate. */
  bitrate: BitrateRange | number[] | null;
}

const range = (min: number, max: number, step: number, def: number): BitrateRange => ({ min, max, step, default: def });
const choices = (text: string) => text.split(" ").map(Number);

type Row = [codecs: string, sampleRates: string, maxChannels: number, bitrate: AudioContainer["bitrate"], extra?: Partial<AudioContainer>];

const ROWS: Record<string, Row> = {
  aac: ["aac", "22050 44100 48000 96000", 8, range(32, 288, 8, 192)],
  aif: ["pcm_s16be pcm_s24be pcm_s32be pcm_f32be pcm_f64be", "all", 8, null],
  aiff: ["pcm_s16be pcm_s24be pcm_s32be pcm_f32be pcm_f64be", "all", 8, null],
  au: ["pcm_s16be pcm_s24be pcm_s32be pcm_f32be pcm_f64be pcm_mulaw pcm_alaw", "all", 8, null],
  caf: ["pcm_s16be pcm_s16le pcm_s24le pcm_s32le pcm_f32le pcm_f64le flac alac", "all", 8, null],
  flac: ["flac", "all", 8, null, { sampleFormats: ["s16", "s32"] }],
  m4a: ["aac alac ac3", "22050 44100 48000 96000", 8, range(32, 288, 8, 192)],
  m4v: ["aac", "22050 44100 48000 96000", 8, range(32, 288, 8, 192)],
  mka: ["aac libmp3lame libopus *libvorbis flac ac3 eac3 wavpack", "all", 8, range(64, 192, 8, 128)],
  mp3: ["libmp3lame", "22050 32000 44100 48000", 2, range(32, 320, 8, 192)],
  ogg: ["libvorbis libopus flac", "all", 8, range(64, 192, 8, 128)],
  opus: ["libopus", "48000", 8, range(32, 256, 8, 128), { channels: [1, 2, 5, 6, 7, 8] }],
  rm: ["ac3", "44100 48000", 6, choices("64 80 96 112 128 160 224 256 320 384 448")],
  tta: ["tta", "all", 8, null, { sampleFormats: ["u8", "s16", "s32"] }],
  wav: ["pcm_u8 *pcm_s16le pcm_s24le pcm_s32le pcm_f32le pcm_f64le pcm_mulaw pcm_alaw", "all", 8, null],
  wma: ["wmav1 *wmav2", "22050 32000 44100 48000", 2, range(32, 192, 8, 128)],
  wv: ["wavpack", "all", 8, null, { sampleFormats: ["u8p", "s16p", "s32p", "fltp"] }],
  asf: ["wmav1 *wmav2", "22050 32000 44100 48000", 2, range(32, 192, 8, 128)],
  avi: ["libmp3lame pcm_s16le", "22050 32000 44100 48000", 2, range(32, 320, 8, 192)],
  f4v: ["aac", "22050 44100 48000 96000", 8, range(32, 288, 8, 192)],
  flv: ["aac libmp3lame", "22050 32000 44100 48000", 2, range(32, 288, 8, 192)],
  m2ts: ["ac3", "44100 48000", 6, choices("64 80 96 112 128 160 224 256 320 384")],
  mts: ["mp2 aac ac3", "22050 32000 44100 48000", 2, choices("64 80 96 112 128 160 192 224 256 320")],
  ts: ["mp2 aac ac3", "22050 32000 44100 48000", 2, choices("64 80 96 112 128 160 192 224 256 320")],
  mkv: ["aac libmp3lame libopus *libvorbis flac ac3 eac3 wavpack", "all", 8, range(64, 192, 8, 128)],
  mov: ["aac alac ac3", "22050 44100 48000 96000", 8, range(32, 288, 8, 192)],
  mp4: ["aac alac ac3", "22050 44100 48000 96000", 8, range(32, 288, 8, 192)],
  mpeg: ["mp2 ac3", "22050 32000 44100 48000", 2, choices("64 80 96 112 128 160 192 224 256 320")],
  mpg: ["mp2 ac3", "22050 32000 44100 48000", 2, choices("64 80 96 112 128 160 192 224 256 320")],
  ogv: ["libvorbis libopus flac", "all", 8, range(64, 192, 8, 128)],
  vob: ["mp2 ac3", "22050 32000 44100 48000", 2, choices("64 80 96 112 128 160 192 224 256 320")],
  webm: ["libvorbis libopus", "all", 8, range(64, 192, 8, 128)],
  wmv: ["wmav1 *wmav2", "22050 32000 44100 48000", 2, range(32, 192, 8, 128)],
};

// The default codec is the one marked "*", else the first.
export const AUDIO_CONTAINER_CODECS: Readonly<Record<string, AudioContainer>> = Object.fromEntries(
  Object.entries(ROWS).map(([container, [codecs, sampleRates, maxChannels, bitrate, extra]]) => {
    const marked = codecs.split(" ");
    const list = marked.map((codec) => codec.replace("*", ""));
    const defaultCodec = (marked.find((codec) => codec.startsWith("*")) ?? marked[0]!).replace("*", "");
    const entry: AudioContainer = { defaultCodec, codecs: list, sampleRates: rates(sampleRates), maxChannels, bitrate, ...extra };
    return [container, entry];
  }),
);

export interface VideoContainer {
  /** The first is the container's default codec. */
  codecs: string[];
  pixelFormats: string[];
  /** false, true for the full 0-51 range, or the container's own range. */
  crf: boolean | { min: number; max: number };
  preset: boolean;
  twoPass: boolean;
  frameRates?: number[];
  aspectRatios?: string[];
}

const STANDARD_RATES = [24, 25, 30, 50, 60];
const TV_ASPECTS = ["4:3", "16:9"];
const video = (codecs: string, pixelFormats: string, tuning: boolean, extra: Partial<VideoContainer> = {}): VideoContainer => ({
  codecs: codecs.split(" "),
  pixelFormats: pixelFormats.split(" "),
  crf: tuning,
  preset: tuning,
  twoPass: tuning,
  ...extra,
});

export const VIDEO_CONTAINER_CODECS: Readonly<Record<string, VideoContainer>> = {
  asf: video("wmv1 wmv2", "yuv420p", false),
  avi: video("mpeg4 libx264 mjpeg ffv1 huffyuv", "yuv420p", false),
  f4v: video("libx264 libopenh264", "yuv420p", true),
  flv: video("flv libx264 libopenh264", "yuv420p", false),
  m2ts: video("mpeg2video libx264 libx265", "yuv420p", false, { frameRates: STANDARD_RATES, aspectRatios: TV_ASPECTS }),
  m4v: video("mpeg4 libx264 libopenh264", "yuv420p", false),
  mkv: video(
    "libx264 libx265 libvpx libvpx-vp9 libaom-av1 mpeg4 mpeg2video mjpeg ffv1 huffyuv utvideo magicyuv libtheora " +
      "libopenjpeg libopenh264 prores prores_ks prores_aw png gif",
    "yuv420p yuv422p yuv444p yuv420p10le yuv422p10le yuv444p10le",
    true,
  ),
  mov: video(
    "libx264 libx265 mpeg4 mjpeg prores prores_ks prores_aw ffv1 huffyuv utvideo magicyuv libopenjpeg libopenh264 png gif",
    "yuv420p",
    true,
  ),
  mp4: video("libx264 libx265 mpeg4 libaom-av1 libvpx-vp9 libopenh264", "yuv420p", true),
  mpeg: video("mpeg1video mpeg2video", "yuv420p", false, { frameRates: STANDARD_RATES }),
  mpg: video("mpeg1video mpeg2video", "yuv420p", false, { frameRates: STANDARD_RATES }),
  mts: video("mpeg2video libx264 libx265", "yuv420p", false, { frameRates: STANDARD_RATES, aspectRatios: TV_ASPECTS }),
  ogv: video("libtheora libvpx", "yuv420p yuv422p yuv444p", false),
  rm: video("rv10 rv20", "yuv420p", false),
  ts: video("mpeg2video libx264 libx265", "yuv420p", false, { frameRates: STANDARD_RATES, aspectRatios: TV_ASPECTS }),
  vob: video("mpeg1video mpeg2video", "yuv420p", false, { frameRates: STANDARD_RATES, aspectRatios: TV_ASPECTS }),
  webm: video("libvpx libvpx-vp9 libaom-av1", "yuv420p", false, { crf: { min: 4, max: 63 } }),
  wmv: video("wmv1 wmv2", "yuv420p", false),
};
