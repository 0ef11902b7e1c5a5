export default {
  title: "Motor de reglas"
};
