// The dispatcher's "email" step: routes by target to the e-mail converters.
import type { StepDriver } from "../converter/dispatcher";
import { extensionOf } from "../converter/files";
import { emailOptions } from "./options";

// The parsers and renderers load with the first e-mail conversion, not with the page.
export const email_local: StepDriver = async (file, format, _engine, log, args) => {
  const {
    convertEmailToHtml,
    convertEmailToJpeg,
    convertEmailToPdf,
    convertEmailToPng,
    convertEmailToText,
    convertEmlToMsg,
    convertMsgToEml,
  } = await import("./convert");
  const source = extensionOf(file.name);
  const target = format.toLowerCase();
  const options = emailOptions(args);
  if (source === "msg" && target === "eml") return convertMsgToEml(file, log);
  if (source === "eml" && target === "msg") return convertEmlToMsg(file, log);
  switch (target) {
    case "pdf":
      return convertEmailToPdf(file, log, options);
    case "html":
      return convertEmailToHtml(file, log);
    case "png":
      return convertEmailToPng(file, log, options);
    case "jpeg":
    case "jpg":
      return convertEmailToJpeg(file, log, options);
    case "txt":
    case "plain":
      return convertEmailToText(file, log);
  }
  throw new Error(`No conversion method implemented for ${format}`);
};
