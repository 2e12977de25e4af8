import { WindowRoot } from "../components/WindowRoot";
import { ConverterView } from "../converter/ConverterView";

export default function App() {
  return (
    <WindowRoot>
      <ConverterView />
    </WindowRoot>
  );
}
