import { ScreenLayout } from '../shell/elements';

/** Stands in for a screen that is not built yet: an empty screen headed by its tab label. */
export function PendingScreen({ title }: { title: string }) {
  return (
    <ScreenLayout padded maxWidth="wide" className="pending-screen">
      <h1 className="screen-title">{title}</h1>
    </ScreenLayout>
  );
}
