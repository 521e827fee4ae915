// "Add a source": the platforms not connected yet, as tiles. Escape closes it.
import useDismiss from '../useDismiss.js';
import { Heading } from './parts.jsx';
import TileGrid from './TileGrid.jsx';

export default function AddSource({ items, onOpen, onClose }) {
  useDismiss(onClose);
  return (
    <div data-testid="add-source">
      <Heading label="Add a source" />
      <TileGrid items={items} emptyText="Everything's connected 🎉" onOpen={onOpen} />
    </div>
  );
}
