// The product's mark: three rising strokes, each topped by a dot, drawn in the current colour.
export default function BrandMark({ size = 24, title }) {
  const label = title ? { role: 'img', 'aria-label': title } : { 'aria-hidden': true };
  return (
    <svg width={size} height={size} viewBox="0 0 48 48" fill="none" {...label}>
      {title ? <title>{title}</title> : null}
      <g stroke="currentColor" strokeWidth="3.2" strokeLinecap="round" strokeLinejoin="round">
        <path d="M24 43 C19 34 13 27 11 16" />
        <path d="M24 43 L24 12" />
        <path d="M24 43 C29 34 35 27 37 16" />
      </g>
      <g fill="currentColor">
        <circle cx="11" cy="13" r="2.7" />
        <circle cx="24" cy="9" r="2.7" />
        <circle cx="37" cy="13" r="2.7" />
        <circle cx="24" cy="43" r="2.4" />
      </g>
    </svg>
  );
}
