// Counts requests and streams in flight; fires once nothing happened for `ms`.
export class Idle {
  private active = 0;
  private timer: NodeJS.Timeout | undefined;

  constructor(
    private ms: number | undefined,
    private onIdle: () => void,
  ) {
    this.arm();
  }

  hold(): () => void {
    this.active++;
    this.disarm();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.active--;
      this.arm();
    };
  }

  touch(): void {
    this.arm();
  }

  stop(): void {
    this.ms = undefined;
    this.disarm();
  }

  private disarm(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
  }

  private arm(): void {
    this.disarm();
    if (this.ms === undefined || this.active > 0) return;
    this.timer = setTimeout(() => this.onIdle(), this.ms);
  }
}
