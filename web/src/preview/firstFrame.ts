// The first frame of a page file as a PNG object address, decoded by the
// page's own FFmpeg engine (loaded only when a source needs it).

export async function decodeFirstFrame(file: File): Promise<string> {
  const { convertFileWithFFmpeg } = await import("../ffmpegEngine");
  const log = (event: unknown) => console.debug(event);
  return (await convertFileWithFFmpeg(file, "png", {}, log as never, ["-frames:v", "1"])).url;
}
