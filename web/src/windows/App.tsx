import { ConverterView } from "../converter/ConverterView";

export default function App() {
  return <ConverterView />;
}
