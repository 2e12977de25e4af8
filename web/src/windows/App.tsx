import { WindowRoot } from "../components/WindowRoot";
import { ConverterView } from "../converter/ConverterView";
import { registerConversionEngine } from "../converter/engine";
import { RightClickJobs } from "../quick/RightClickJobs";
import { useShellMenuNudge } from "../shellMenu/useShellMenuNudge";

registerConversionEngine();

function ShellMenuCare() {
  useShellMenuNudge();
  return null;
}

export default function App() {
  return (
    <WindowRoot>
      <ShellMenuCare />
      <RightClickJobs />
      <ConverterView />
    </WindowRoot>
  );
}
